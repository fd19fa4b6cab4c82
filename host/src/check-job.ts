import type { DriverCheckResult } from './protocol';

export interface CheckJobHooks {
  /** The caller's signal aborted: the check is to be cancelled in the library. */
  aborted(): void;
  /** The job has settled: nothing more is delivered to it. */
  settled(): void;
}

/**
 * A running driver check, from its request to its result. The library may send the result
 * before the response that starts the check; the result is kept until that response has come,
 * and a refused start rejects even when a result came first.
 */
export class CheckJob {
  readonly result: Promise<DriverCheckResult>;
  private resolveResult!: (result: DriverCheckResult) => void;
  private rejectResult!: (error: unknown) => void;
  private started = false;
  private reported: DriverCheckResult | undefined;
  private done = false;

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

  /** The library's result event. */
  deliver(result: DriverCheckResult): void {
    this.reported = result;
    if (this.started) this.settle(() => this.resolveResult(result));
  }

  fail(error: unknown): void {
    this.settle(() => this.rejectResult(error));
  }

  private readonly onAbort = () => {
    this.fail(this.signal!.reason);
    this.hooks.aborted();
  };

  private settle(action: () => void): void {
    if (this.done) return;
    this.done = true;
    this.signal?.removeEventListener('abort', this.onAbort);
    this.hooks.settled();
    action();
  }
}
