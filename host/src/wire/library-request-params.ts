import type { DownloadFileParams, HttpRequestParams } from './protocol';

type Params = Readonly<Record<string, unknown>>;

class UnusableParams extends Error {}

function shown(value: unknown): string {
  const json = JSON.stringify(value);
  return json.length > 40 ? `${json.slice(0, 40)}...` : json;
}

function required<T>(params: Params, key: string, kind: string, fits: (value: unknown) => value is T): T {
  const value = params[key];
  if (value === undefined) throw new UnusableParams(`"${key}" is missing`);
  if (!fits(value)) throw new UnusableParams(`"${key}" must be ${kind}, not ${shown(value)}`);
  return value;
}

const isText = (value: unknown): value is string => typeof value === 'string';
const isNumber = (value: unknown): value is number => typeof value === 'number';

const text = (params: Params, key: string) => required(params, key, 'text', isText);
const number = (params: Params, key: string) => required(params, key, 'a number', isNumber);

/** The text members of an object; anything else is left out. */
function stringRecord(value: unknown): Record<string, string> {
  const record: Record<string, string> = {};
  if (typeof value !== 'object' || value === null) return record;
  for (const [key, item] of Object.entries(value)) {
    if (typeof item === 'string') record[key] = item;
  }
  return record;
}

/**
 * One check per request the library makes of the host: it reads the request's params into
 * their type, or throws UnusableParams naming the member that is missing or of the wrong kind.
 * Members the library may leave out get the value it means by that.
 */
const paramChecks = {
  httpRequest: (params: Params): HttpRequestParams => ({
    url: text(params, 'url'),
    method: typeof params.method === 'string' ? params.method : 'GET',
    headers: stringRecord(params.headers),
    body: typeof params.body === 'string' ? params.body : '',
    sdkTaskId: number(params, 'sdkTaskId'),
    sdkData: text(params, 'sdkData'),
  }),
  downloadFile: (params: Params): DownloadFileParams => ({
    url: text(params, 'url'),
    path: text(params, 'path'),
    sdkTaskId: number(params, 'sdkTaskId'),
    sdkData: text(params, 'sdkData'),
  }),
  cancelDownloadFile: (params: Params): { sdkTaskId: number } => ({ sdkTaskId: number(params, 'sdkTaskId') }),
  log: (params: Params): { log: string } => ({ log: text(params, 'log') }),
};

type LibraryMethod = keyof typeof paramChecks;

/** A request of the library, its params checked. */
export type LibraryRequest = {
  [M in LibraryMethod]: { method: M; params: ReturnType<(typeof paramChecks)[M]> };
}[LibraryMethod];

/** Reads a request of the library, or says why it cannot be served. */
export function readLibraryRequest(method: string, params: Params): { request: LibraryRequest } | { problem: string } {
  if (!Object.hasOwn(paramChecks, method)) return { problem: `unknown request "${method}"` };
  const known = method as LibraryMethod;
  try {
    return { request: { method: known, params: paramChecks[known](params) } as LibraryRequest };
  } catch (error) {
    if (!(error instanceof UnusableParams)) throw error;
    return { problem: `${method} request with unusable params: ${error.message}` };
  }
}
