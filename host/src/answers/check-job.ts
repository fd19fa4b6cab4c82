import type { DriverCheckResult } from '../wire/protocol';

export interface CheckJobHooks {
  /** The caller's signal aborted: the check is to be cancelled in the library. */
  aborted(): void;
  /** The library has ended the check, or can report nothing more of it: nothing more is delivered. */
  ended(): void;
}

/**
 * A running driver check, from its request to its result. The library may send the result
 * before the response that starts the check; the result is kept until that response has come,
 * and a refused start rejects even when a result came first. An abort settles the check for
 * its caller at once, while the check stays with the library until its result comes.
 */
export class CheckJob {
  readonly result: Promise<DriverCheckResult>;
  private resolveResult!: (result: DriverCheckResult) => void;
  private rejectResult!: (error: unknown) => void;
  private started = false;
  private reported: DriverCheckResult | undefined;
  private done = false;
  private libraryDone = false;

  constructor(
    private readonly signal: AbortSignal | undefined,
    private readonly hooks: CheckJobHooks,
  ) {
    this.result = new Promise((resolve, reject) => {
      this.resolveResult = resolve;
      this.rejectResult = reject;
    });
    signal?.addEventListener('abort', this.onAbort, { once: true });
  }

  /** The response to the request that started the check has come. */
  start(): void {
    this.started = true;
    const reported = this.reported;
    if (reported !== undefined) this.settle(() => this.resolveResult(reported));
  }

  /** The library's result event: the library has ended the check. */
  deliver(result: DriverCheckResult): void {
    this.reported = result;
    if (this.started) this.settle(() => this.resolveResult(result));
    this.endLibrary();
  }

  /** The check cannot go on: its start failed, or the bridge ended. */
  fail(error: unknown): void {
    this.settle(() => this.rejectResult(error));
    this.endLibrary();
  }

  private readonly onAbort = () => {
    this.settle(() => this.rejectResult(this.signal!.reason));
    this.hooks.aborted();
  };

  private settle(action: () => void): void {
    if (this.done) return;
    this.done = true;
    this.signal?.removeEventListener('abort', this.onAbort);
    action();
  }

  private endLibrary(): void {
    if (this.libraryDone) return;
    this.libraryDone = true;
    this.signal?.removeEventListener('abort', this.onAbort);
    this.hooks.ended();
  }
}
