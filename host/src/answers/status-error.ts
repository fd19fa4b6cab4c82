import { BridgeStatusError } from '../errors';
import { describeResultCode, ResultCode, type ResponseResult } from '../wire/protocol';

/** How far the library's init has come, as this package has seen it. */
export type InitProgress = 'not called' | 'not succeeded' | 'succeeded';

/** The package's methods whose names differ from the requests they send. */
const packageMethods: ReadonlyMap<string, string> = new Map([['getDisplayDevice', 'getDisplayDevices']]);

/**
 * The error for a response with a status other than 0. The library answers every call made
 * before its init with -1006 error_sdk_status; before any init has succeeded, the message says
 * so and names the package's method, not the request on the wire.
 */
export function statusError(method: string, id: string, result: ResponseResult, init: InitProgress): BridgeStatusError {
  const { status, statusString } = result;
  if (status !== ResultCode.ErrorSdkStatus || method === 'init' || init === 'succeeded') {
    return new BridgeStatusError(method, id, status, `${statusString}`);
  }
  const called = `${packageMethods.get(method) ?? method}()`;
  const before = init === 'not called' ? 'before init()' : 'before init() succeeded';
  const message = `${called} was called ${before}; call init() first (${describeResultCode(status)})`;
  return new BridgeStatusError(method, id, status, `${statusString}`, message);
}
