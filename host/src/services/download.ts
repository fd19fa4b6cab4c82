import { randomBytes } from 'node:crypto';
import { dirname } from 'node:path';
import { Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import type { ReadableStream as WebReadableStream } from 'node:stream/web';
import { ResultCode, type DownloadFileParams, type DownloadProgressParams } from '../wire/protocol';
import { confineDownloadPath, RefusedPathError, type ConfinedPath } from './download-folders';
import { checkDownloadFolders, makeDownloadFolders } from './folder-safety';
import { PartialFile } from './partial-file';
import { describeFetchError, type FetchLike } from './fetch';
import { limitTimer } from '../wire/time-limits';
import { announcedLength, fetchWithRedirectPolicy, TooLargeError, type FetchPolicy } from './fetch-policy';
import { Limiter } from './limiter';

/** What a download is doing, for progress displays and diagnostics. */
export interface DownloadActivity {
  kind: 'started' | 'progress' | 'finished' | 'failed' | 'cancelled';
  sdkTaskId: number;
  url: string;
  path: string;
  receivedBytes: number;
  /** From Content-Length; null when the server did not say. */
  totalBytes: number | null;
  /** Set when kind is 'failed'. */
  errorMsg?: string;
}

export interface DownloadServiceOptions extends FetchPolicy {
  fetch: FetchLike;
  /** The folders downloads may write into, read at the start of each download. */
  folders(): readonly string[];
  /** A download that receives nothing for this long fails with the timeout code. */
  stallTimeoutMs: number;
  /** The largest download accepted, by its announced length and by what arrives. */
  maxBytes: number;
  /** Downloads running at once; the others wait their turn in the order they came. */
  maxConcurrent: number;
  /** Shortest time between two progress reports of one download. */
  progressIntervalMs: number;
  /**
   * Longest time between two progress reports while data arrives, even when the percentage has
   * not moved, so that the library does not take a slow download for a dead one.
   */
  heartbeatMs?: number;
  /** Sends one "downloadFile" event to the library, answering the request with that id. */
  report(params: DownloadProgressParams, requestId: string): void;
  activity(activity: DownloadActivity): void;
  /** Bytes of a download arrived. */
  received?(): void;
  /** @internal For tests: the platform whose path rules apply; process.platform by default. */
  platform?: NodeJS.Platform;
  /** @internal For tests: the 8 hex digits that make a partial file's name unique. */
  partialSuffix?: () => string;
  /** @internal For tests: runs once the folder is held, before the partial file is created in it. */
  beforePartialFile?: () => Promise<void>;
  /** @internal For tests: runs between the last check of the folder and the rename. */
  beforeRename?: () => Promise<void>;
}

class StallError extends Error {
  constructor(ms: number) {
    super(`no data for ${ms} ms`);
    this.name = 'StallError';
  }
}

class HttpStatusError extends Error {
  constructor(readonly status: number, statusText: string) {
    super(`HTTP ${status}${statusText === '' ? '' : ` ${statusText}`}`);
  }
}

interface DownloadTask {
  readonly request: DownloadFileParams;
  readonly requestId: string;
  readonly controller: AbortController;
  /** Set by a cancel from the library or by stopAll: nothing more is reported. */
  silenced: boolean;
  /** The temporary file the body is written to, once created; renamed over the target at the end. */
  partialFile: PartialFile | undefined;
  done: Promise<void>;
}

/**
 * Streams the library's downloads to the paths it names, inside the allowed folders only, and
 * reports their progress. The body goes to a temporary file beside the target, which replaces
 * the target only once the whole body has arrived: a failed or cancelled download removes its
 * temporary file and leaves an existing file at the path as it was.
 */
export class DownloadService {
  private readonly tasks = new Set<DownloadTask>();
  private readonly turns: Limiter;

  constructor(private readonly options: DownloadServiceOptions) {
    this.turns = new Limiter(options.maxConcurrent);
  }

  /**
   * Starts a download once it has its turn; the promise settles when it has ended, however it
   * ended. One cancelled or stopped while it waits leaves the queue at once, never fetched.
   */
  start(request: DownloadFileParams, requestId: string): Promise<void> {
    const task: DownloadTask = {
      request,
      requestId,
      controller: new AbortController(),
      silenced: false,
      partialFile: undefined,
      done: Promise.resolve(),
    };
    this.tasks.add(task);
    task.done = this.runInTurn(task).finally(() => this.tasks.delete(task));
    return task.done;
  }

  private async runInTurn(task: DownloadTask): Promise<void> {
    const endTurn = await this.turns.turn(task.controller.signal);
    if (endTurn === undefined) return;
    try {
      await new DownloadRun(task, this.options).run();
    } finally {
      endTurn();
    }
  }

  /** Stops every download of the task, running or waiting; resolves once their files are gone. */
  async cancel(sdkTaskId: number): Promise<number> {
    const matching = [...this.tasks].filter((task) => task.request.sdkTaskId === sdkTaskId);
    for (const task of matching) {
      task.silenced = true;
      task.controller.abort();
    }
    await Promise.all(matching.map((task) => task.done));
    return matching.length;
  }

  /** Stops everything without reporting to the library, as the bridge is going away. */
  async stopAll(): Promise<void> {
    const all = [...this.tasks];
    for (const task of all) {
      task.silenced = true;
      task.controller.abort();
    }
    await Promise.all(all.map((task) => task.done));
  }

  /** Downloads running or waiting for their turn. */
  get running(): number {
    return this.tasks.size;
  }

  /** The temporary files of running downloads. */
  partialFiles(): string[] {
    return [...this.tasks].flatMap((task) => (task.partialFile === undefined ? [] : [task.partialFile.path]));
  }
}

type ResponseWithBody = Response & { body: ReadableStream<Uint8Array> };

/**
 * One download from its turn to its end: find the target inside the allowed folders, fetch,
 * write the body to a partial file, publish it at the target; or, on any failure, remove the
 * partial file and report why. Its reports to the library and its activity share the counts
 * kept here.
 */
class DownloadRun {
  private received = 0;
  private total: number | null = null;
  private httpStatusCode = 0;
  private lastProgress = 0;
  private lastReportAt = Date.now();
  private stallTimer: NodeJS.Timeout | undefined;

  constructor(
    private readonly task: DownloadTask,
    private readonly options: DownloadServiceOptions,
  ) {}

  async run(): Promise<void> {
    this.activity('started');
    try {
      const { target, folder } = await this.confinedTarget();
      this.watchStall();
      // The response is held until its body is read: fetch cancels the body of one collected unread.
      const response = await this.fetchResponse();
      const file = await this.createPartialFile(target, folder);
      await this.receive(response, file);
      await this.publish(file);
    } catch (error) {
      await this.fail(error);
    }
  }

  /** The path asked for, inside one of the allowed folders, and that folder. */
  private async confinedTarget(): Promise<ConfinedPath> {
    const { path } = this.task.request;
    const confined = await confineDownloadPath(path, this.options.folders(), this.options.platform);
    await checkDownloadFolders(confined.folder, dirname(confined.target), path, this.options.platform);
    return confined;
  }

  /**
   * Fetches the URL and takes the body's announced length as the total; a failed status, or an
   * announced length beyond maxBytes, throws.
   */
  private async fetchResponse(): Promise<ResponseWithBody> {
    const response = await fetchWithRedirectPolicy(
      this.options.fetch,
      this.task.request.url,
      // A compressed body would arrive decompressed, and its length would not match.
      { headers: { 'accept-encoding': 'identity' }, signal: this.task.controller.signal },
      this.options,
    );
    this.httpStatusCode = response.status;
    if (!response.ok || response.body === null) {
      await response.body?.cancel().catch(() => undefined);
      throw new HttpStatusError(response.status, response.statusText);
    }
    // Content-Length counts the encoded bytes; a server that encodes anyway has its body
    // decoded by fetch, so the length says nothing about what arrives.
    const total = isEncoded(response.headers.get('content-encoding')) ? null : announcedLength(response);
    this.total = total;
    if (total !== null && total > this.options.maxBytes) {
      await response.body.cancel().catch(() => undefined);
      throw new TooLargeError('the download', this.options.maxBytes, total);
    }
    return response as ResponseWithBody;
  }

  /** Makes the target's folders and the partial file beside the target, checking the folders again. */
  private async createPartialFile(target: string, folder: string): Promise<PartialFile> {
    const { platform, partialSuffix = () => randomBytes(4).toString('hex'), beforePartialFile } = this.options;
    const { path } = this.task.request;
    await makeDownloadFolders(dirname(target));
    // Checked again: a folder made by someone else just before this host made it is theirs.
    await checkDownloadFolders(folder, dirname(target), path, platform);
    const file = await PartialFile.create(target, path, partialSuffix(), beforePartialFile);
    this.task.partialFile = file;
    return file;
  }

  /** Writes the whole body to the partial file, reporting progress; a short body throws. */
  private async receive(response: ResponseWithBody, file: PartialFile): Promise<void> {
    const body = response.body as WebReadableStream<Uint8Array>;
    await pipeline(Readable.fromWeb(body), (source: AsyncIterable<Buffer>) => this.count(source), file.writable(), {
      signal: this.task.controller.signal,
    });
    if (this.total !== null && this.received !== this.total) {
      throw new Error(`the connection ended after ${this.received} of ${this.total} bytes`);
    }
  }

  private async *count(source: AsyncIterable<Buffer>): AsyncGenerator<Buffer> {
    const { maxBytes, progressIntervalMs, heartbeatMs = 5_000 } = this.options;
    for await (const chunk of source) {
      this.watchStall();
      this.options.received?.();
      this.received += chunk.length;
      if (this.received > maxBytes) throw new TooLargeError('the download', maxBytes, 'more');
      const now = this.percent();
      const since = Date.now() - this.lastReportAt;
      // One report per new percent at most every interval; the final report carries 100.
      const moved = now > this.lastProgress && now < 100 && since >= progressIntervalMs;
      if (moved || since >= heartbeatMs) {
        this.lastProgress = Math.min(now, 99);
        this.lastReportAt = Date.now();
        this.report({ isFinish: false, result: ResultCode.Ok, errorMsg: '' });
        this.activity('progress');
      }
      yield chunk;
    }
  }

  /** Puts the complete file at the target, unless the download was cancelled meanwhile. */
  private async publish(file: PartialFile): Promise<void> {
    clearTimeout(this.stallTimer);
    if (this.task.silenced) throw new Error('cancelled');
    await file.publish(this.options.beforeRename);
    this.task.partialFile = undefined;
    await file.close();
    this.lastProgress = 100;
    this.report({ isFinish: true, result: ResultCode.Ok, errorMsg: '' });
    this.activity('finished');
  }

  /** Removes the partial file, and reports the failure unless the download was cancelled. */
  private async fail(error: unknown): Promise<void> {
    clearTimeout(this.stallTimer);
    const { task } = this;
    if (task.partialFile !== undefined) {
      await task.partialFile.discard();
      task.partialFile = undefined;
    }
    if (task.silenced) {
      this.activity('cancelled');
      return;
    }
    const { result, errorMsg } = describeFailure(task.request, error, task.controller.signal.reason);
    this.report({ isFinish: true, result, errorMsg });
    this.activity('failed', errorMsg);
  }

  /** (Re)starts the wait for data: a download that receives nothing for stallTimeoutMs is aborted. */
  private watchStall(): void {
    clearTimeout(this.stallTimer);
    const { stallTimeoutMs } = this.options;
    this.stallTimer = limitTimer(stallTimeoutMs, () => this.task.controller.abort(new StallError(stallTimeoutMs)));
  }

  private percent(): number {
    const { received, total } = this;
    return total === null || total === 0 ? 0 : Math.min(100, Math.floor((received * 100) / total));
  }

  private report(fields: Pick<DownloadProgressParams, 'isFinish' | 'result' | 'errorMsg'>): void {
    const { request, requestId } = this.task;
    const { lastProgress: progress, httpStatusCode } = this;
    this.options.report({ sdkTaskId: request.sdkTaskId, progress, httpStatusCode, sdkData: request.sdkData, ...fields }, requestId);
  }

  private activity(kind: DownloadActivity['kind'], errorMsg?: string): void {
    const { request } = this.task;
    this.options.activity({
      kind,
      sdkTaskId: request.sdkTaskId,
      url: request.url,
      path: request.path,
      receivedBytes: this.received,
      totalBytes: this.total,
      ...(errorMsg === undefined ? {} : { errorMsg }),
    });
  }
}

function describeFailure(
  request: DownloadFileParams,
  error: unknown,
  abortReason: unknown,
): { result: number; errorMsg: string } {
  if (error instanceof RefusedPathError) {
    return { result: ResultCode.InvalidParameter, errorMsg: `refused to download: ${error.message}` };
  }
  if (abortReason instanceof StallError) {
    return { result: ResultCode.Timeout, errorMsg: `${request.url}: ${abortReason.message}` };
  }
  return { result: ResultCode.NetError, errorMsg: `${request.url}: ${describeFetchError(error)}` };
}

function isEncoded(header: string | null): boolean {
  if (header === null) return false;
  const coding = header.trim().toLowerCase();
  return coding !== '' && coding !== 'identity';
}
