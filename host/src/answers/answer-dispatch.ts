import type { CheckJob } from './check-job';
import { BridgeReplyError } from '../errors';
import type { LogMethod } from '../logger';
import { PendingRequests, type WaitOptions } from './pending-requests';
import type { DriverCheckResult, ResponseResult, UpdateStatus, WireMessage } from '../wire/protocol';
import { statusError, type InitProgress } from './status-error';
import type { UpdateJob } from './update-job';

/**
 * What waits for an answer from the bridge, under the ids the host gave its requests: the
 * requests that wait for their response, and the running checks and updates that wait for their
 * events. Hands each response, error reply and job event to what waits for it.
 */
export class AnswerDispatch {
  private readonly pending = new PendingRequests();
  private readonly checks = new Map<string, CheckJob>();
  private readonly updates = new Map<string, UpdateJob>();
  private lastId = 0;
  /** For the error of a call the library refuses before its init. */
  private initProgress: InitProgress = 'not called';

  constructor(private readonly log: (level: LogMethod, message: string) => void) {}

  newId(): string {
    this.lastId += 1;
    return String(this.lastId);
  }

  /** Registers a request before it is sent; settles with its response, time limit or signal. */
  wait(id: string, method: string, options: WaitOptions): Promise<unknown> {
    return this.pending.wait(id, method, options);
  }

  /** Whether a request still waits for its response under the id. */
  has(id: string): boolean {
    return this.pending.has(id);
  }

  /** When the longest-waiting request began to wait; undefined when none waits. */
  oldestSince(): number | undefined {
    return this.pending.oldestSince();
  }

  /** An init request is about to go out. */
  initCalled(): void {
    if (this.initProgress === 'not called') this.initProgress = 'not succeeded';
  }

  addCheck(id: string, check: CheckJob): void {
    this.checks.set(id, check);
  }

  removeCheck(id: string): void {
    this.checks.delete(id);
  }

  addUpdate(id: string, update: UpdateJob): void {
    this.updates.set(id, update);
  }

  removeUpdate(id: string): void {
    this.updates.delete(id);
  }

  /** Rejects every waiting request and job; `makeError` is given the id of a job. */
  failAll(makeError: (context: string, jobId?: string) => Error): void {
    this.pending.rejectAll((method, id) => makeError(`${method} request ${id}`));
    for (const [id, check] of [...this.checks]) {
      check.fail(makeError(`checkDisplayDeviceDriver job ${id}`, id));
    }
    for (const [id, update] of [...this.updates]) {
      update.abandon(makeError(`updateDisplayDeviceDriver job ${id}`, id));
    }
  }

  /**
   * Hands a response, an error reply or a job event to what waits for it. Returns the problem
   * when the line is no message the host understands.
   */
  answer(message: WireMessage): string | undefined {
    if (message.type === 'response') this.onResponse(message.id!, message.result!);
    else if (message.type === 'error') this.onErrorReply(message);
    else return this.onJobEvent(message);
    return undefined;
  }

  private onResponse(id: string, result: ResponseResult): void {
    const pending = this.pending.take(id);
    if (pending === undefined) {
      this.log('debug', `response ${id} matches no waiting request`);
      return;
    }
    // Marked here, not once init() resumes: a response read in the same chunk comes first.
    if (pending.method === 'init' && result.status === 0) this.initProgress = 'succeeded';
    if (result.status === 0) pending.resolve(result.data);
    else pending.reject(statusError(pending.method, id, result, this.initProgress));
  }

  private onErrorReply(message: WireMessage): void {
    const pending = this.pending.take(message.id!);
    if (pending === undefined) {
      this.log('warn', `the bridge refused request ${message.id}: ${message.error}`);
      return;
    }
    pending.reject(new BridgeReplyError(pending.method, message.id!, message.error!));
  }

  private onJobEvent(message: WireMessage): string | undefined {
    const id = message.id!;
    if (message.method === 'checkDisplayDeviceDriver') {
      const check = this.checks.get(id);
      if (check !== undefined) check.deliver(message.params as DriverCheckResult);
      else this.log('debug', `check result ${id} matches no running check`);
    } else if (message.method === 'updateDisplayDeviceDriver') {
      const update = this.updates.get(id);
      if (update !== undefined) update.push(message.params as UpdateStatus);
      else this.log('debug', `update status ${id} matches no running update`);
    } else {
      return `unknown event "${message.method}"`;
    }
    return undefined;
  }
}
