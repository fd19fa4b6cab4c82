import { describeExit } from './restarts/exit-codes';
import type { JobRef } from './answers/job-watch';
import { describeResultCode, ResultCode, type UpdateStatus } from './wire/protocol';

/**
 * Base class of every error this package raises. `code` is the library's result code (see
 * ResultCode) for errors that have one, and null for the others: a start-up failure, or the
 * bridge's end (BridgeExitError, which gives the exit code as `exitCode`).
 */
export class MorvaneBridgeError extends Error {
  readonly code: number | null;

  constructor(message: string, options?: { cause?: unknown; code?: number | null }) {
    super(message, options);
    this.name = new.target.name;
    this.code = options?.code ?? null;
  }
}

/**
 * The bridge that was started is of another version than this package: the two ship together
 * and must be of the same release (an exact match). `bridgeVersion` is undefined for a bridge
 * whose hello carries no version, one older than the versions that say it. The bridge is stopped.
 */
export class BridgeVersionError extends MorvaneBridgeError {
  constructor(
    readonly bridgeVersion: string | undefined,
    readonly packageVersion: string,
    readonly executable: string,
  ) {
    const said = bridgeVersion === undefined ? 'a bridge that states no version' : `bridge version ${bridgeVersion}`;
    super(
      `${executable} is ${said}, but this package (@morvane/bridge-host) is version ${packageVersion}: ` +
        'the package and its bridge must be of the same release',
    );
  }
}

/** The library answered a request with a result code other than 0. */
export class BridgeStatusError extends MorvaneBridgeError {
  declare readonly code: number;

  constructor(
    readonly method: string,
    readonly id: string,
    readonly status: number,
    readonly statusString: string,
    /** The text, where the package can say more than the status does. */
    message = `${method} failed with ${status} ${statusString}`,
  ) {
    super(message, { code: status });
  }
}

/**
 * The bridge could not decode a request and answered it with an "error" message; its code is
 * -1000 invalid_parameter.
 */
export class BridgeReplyError extends MorvaneBridgeError {
  declare readonly code: number;

  constructor(
    readonly method: string,
    readonly id: string,
    readonly reply: string,
  ) {
    super(`${method} was refused by the bridge (${describeResultCode(ResultCode.InvalidParameter)}): ${reply}`, {
      code: ResultCode.InvalidParameter,
    });
  }
}

/** A request got no response in time; its code is -3000 timeout. */
export class BridgeTimeoutError extends MorvaneBridgeError {
  declare readonly code: number;

  constructor(
    readonly method: string,
    readonly id: string,
    readonly timeoutMs: number,
  ) {
    super(`${method} got no response within ${timeoutMs} ms (${describeResultCode(ResultCode.Timeout)})`, {
      code: ResultCode.Timeout,
    });
  }
}

export interface BridgeExitInfo {
  /** Exit code, or null when a signal ended the process. */
  code: number | null;
  signal: NodeJS.Signals | null;
  /** The last part of what the process wrote to stdout and stderr. */
  output: string;
}

/**
 * The bridge process ended (or never started) by itself while something was waiting for it.
 * `exitCode` is its exit code, or null when a signal ended it; `code` is null, as an end of the
 * process is no result of the library.
 */
export class BridgeExitError extends MorvaneBridgeError {
  declare readonly code: null;
  readonly exitCode: number | null;
  readonly signal: NodeJS.Signals | null;
  readonly output: string;

  /**
   * `meaning` (given by BridgeCrashError) says the end was a crash and what it means; `story`,
   * given the exit as describeExit names it, tells the end in place of the usual sentence.
   */
  constructor(
    info: BridgeExitInfo,
    context: string,
    options?: { cause?: unknown; meaning?: string; story?: (end: string) => string },
  ) {
    const tail = info.output.trim() === '' ? '' : `; its last output:\n${info.output.trimEnd()}`;
    const end = describeExit(info.code, info.signal);
    const meaning = options?.meaning === undefined || end.endsWith(options.meaning) ? '' : ` (${options.meaning})`;
    const crashed = options?.meaning === undefined ? '' : `: it crashed${meaning}`;
    const story = options?.story?.(end) ?? `the bridge ended with ${end}${crashed}`;
    super(`${context}: ${story}${tail}`, { cause: options?.cause });
    this.exitCode = info.code;
    this.signal = info.signal;
    this.output = info.output;
  }
}

/** How the bridge ended when nobody asked it to: the `crash` event's argument. */
export interface BridgeCrashInfo extends BridgeExitInfo {
  /**
   * 'signal': a signal killed it; 'exit': it exited by itself (a Windows status such as
   * 0xC0000005 among them); 'hung': the hang watchdog killed it (see hangTimeoutMs);
   * 'cancelIgnored': the host killed it because the library had not ended a cancelled job within
   * timeouts.cancelGraceMs; 'stalled': the host killed it because a job showed no sign of life
   * for its stallMs. `job` names the job of the last two.
   */
  reason: 'signal' | 'exit' | 'hung' | 'cancelIgnored' | 'stalled';
  /** What the end means: "invalid memory access", "access violation", "hung: no output ..." */
  meaning: string;
  /** The job the host ended the bridge for ('cancelIgnored' and 'stalled' only). */
  job?: JobRef;
  /** The grace period or the stall limit that passed, in ms ('cancelIgnored' and 'stalled' only). */
  limitMs?: number;
}

/**
 * The bridge crashed (a signal, an exit nobody asked for, or a hang the watchdog ended) while
 * something was waiting for it. A BridgeExitError, so `exitCode` is the exit code (null after a
 * signal); `crash` says what happened.
 */
export class BridgeCrashError extends BridgeExitError {
  readonly meaning: string;

  constructor(
    readonly crash: BridgeCrashInfo,
    context: string,
    story?: (end: string) => string,
  ) {
    super(crash, context, { meaning: crash.meaning, story });
    this.meaning = crash.meaning;
  }
}

/** What comes after the host ended the bridge for a job, for the job's error. */
function afterTheEnd(restarts: boolean): string {
  return restarts
    ? 'a new bridge process starts as the restart policy allows (see the restarted and gaveUp events)'
    : 'the bridge has no restart policy and stays ended: start a new one with startBridge() to update again';
}

/**
 * The app cancelled the job, and the library had not ended it within timeouts.cancelGraceMs: the
 * host ended the bridge process (a crash with reason 'cancelIgnored'). The job fails with this;
 * whatever else waited for the bridge fails with a plain BridgeCrashError.
 */
export class CancelIgnoredError extends BridgeCrashError {
  constructor(crash: BridgeCrashInfo, context: string, graceMs: number, restarts: boolean) {
    super(crash, context, (end) =>
      `the library did not honour the cancel within ${graceMs} ms, so the host ended the bridge (${end}); ${afterTheEnd(restarts)}`,
    );
  }
}

/**
 * The job showed no sign of life for its `stallMs`: the host ended the bridge process (a crash
 * with reason 'stalled'). The job fails with this; whatever else waited for the bridge fails with
 * a plain BridgeCrashError.
 */
export class JobStalledError extends BridgeCrashError {
  constructor(crash: BridgeCrashInfo, context: string, stallMs: number, restarts: boolean) {
    super(crash, context, (end) =>
      `the job showed no sign of life for ${stallMs} ms, so the host ended the bridge (${end}); ${afterTheEnd(restarts)}`,
    );
  }
}

/**
 * The host closed the bridge with close() while something was waiting for it. Not a crash: the
 * request or job was cut short on purpose; its code is -1003 cancel_operation.
 */
export class BridgeClosedError extends MorvaneBridgeError {
  declare readonly code: number;

  constructor(context: string) {
    super(`${context}: the bridge was closed by the host (${describeResultCode(ResultCode.CancelOperation)})`, {
      code: ResultCode.CancelOperation,
    });
  }
}

/**
 * A driver update reported one of the error states (download, unzip or install error). `code`
 * is the report's errorCode.
 */
export class DriverUpdateError extends MorvaneBridgeError {
  declare readonly code: number;

  constructor(readonly status: UpdateStatus) {
    const detail = status.errorMsg === '' ? '' : `: ${status.errorMsg}`;
    super(`driver update ended in ${status.stateString} with ${describeResultCode(status.errorCode)}${detail}`, {
      code: status.errorCode,
    });
  }
}
