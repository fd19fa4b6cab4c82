import { performance } from 'node:perf_hooks';
import type { DeviceRef } from '../wire/protocol';
import { limitTimer } from '../wire/time-limits';

export type JobMethod = 'checkDisplayDeviceDriver' | 'updateDisplayDeviceDriver';

/** A check or an update the library runs: the id of the request that started it, and its adapter. */
export interface JobRef {
  id: string;
  method: JobMethod;
  device: DeviceRef;
}

/** Why the host ends the bridge for one job: its cancel was not honoured, or it stalled. */
export interface JobEndCause {
  kind: 'cancelIgnored' | 'stalled';
  job: JobRef;
  /** The grace period after the cancel, or the stall limit. */
  limitMs: number;
}

export interface JobWatchOwner {
  /** The library keeps a job that it should have ended: end the bridge process for it. */
  endBridgeFor(cause: JobEndCause): void;
}

/**
 * Watches the checks and updates the library runs, so that one the library will not end cannot
 * keep it for good: a job whose cancel the library has not ended within the grace period, or
 * that shows no sign of life for its stall limit, ends the bridge process. A sign of life is the
 * job's own report, or any request the library makes of the host (HTTP, download, log line) and
 * any download byte that arrives for it: those do not say which job they serve, so they count
 * for every job.
 */
export class JobWatches {
  private readonly watches = new Map<string, JobWatch>();
  /** performance.now() of the library's last request of the host or download byte. */
  lastActivityAt = performance.now();

  /** `graceMs`: Infinity for no grace limit. */
  constructor(
    readonly graceMs: number,
    private readonly owner: JobWatchOwner,
  ) {}

  /** Watches a job from the moment its request goes out until `ended()`; `stallMs`: Infinity for none. */
  watch(job: JobRef, stallMs: number): JobWatch {
    const watch = new JobWatch(job, stallMs, this, () => this.watches.delete(job.id));
    this.watches.set(job.id, watch);
    return watch;
  }

  /** The library did something for some job: a request of the host, or download bytes. */
  libraryActive(): void {
    this.lastActivityAt = performance.now();
  }

  /**
   * A cancel of this kind of job on this adapter goes to the library, named by the adapter alone:
   * the grace period of each such job that runs starts.
   */
  cancelSent(method: JobMethod, device: DeviceRef): void {
    for (const watch of this.watches.values()) {
      if (watch.job.method === method && sameAdapter(watch.job.device, device)) watch.cancelSent();
    }
  }

  /** @internal */
  end(cause: JobEndCause): void {
    this.owner.endBridgeFor(cause);
  }
}

export class JobWatch {
  private lastReportAt = performance.now();
  private stallTimer: NodeJS.Timeout | undefined;
  private graceTimer: NodeJS.Timeout | undefined;
  private done = false;

  constructor(
    readonly job: JobRef,
    private readonly stallMs: number,
    private readonly watches: JobWatches,
    private readonly forget: () => void,
  ) {
    if (stallMs !== Infinity) this.checkStall();
  }

  /** The job sent a report. */
  reported(): void {
    this.lastReportAt = performance.now();
  }

  /** A cancel of the job went to the library; the first starts the grace period. */
  cancelSent(): void {
    if (this.done || this.graceTimer !== undefined || this.watches.graceMs === Infinity) return;
    const limitMs = this.watches.graceMs;
    this.graceTimer = unref(limitTimer(limitMs, () => this.end('cancelIgnored', limitMs)));
  }

  /** The library ended the job, or can report nothing more of it. */
  ended(): void {
    if (this.done) return;
    this.done = true;
    clearTimeout(this.stallTimer);
    clearTimeout(this.graceTimer);
    this.forget();
  }

  /** Ends the job when it has been quiet for the stall limit, or looks again when it will have been. */
  private checkStall(): void {
    const quietSince = Math.max(this.lastReportAt, this.watches.lastActivityAt);
    const leftMs = quietSince + this.stallMs - performance.now();
    if (leftMs <= 0) this.end('stalled', this.stallMs);
    else this.stallTimer = unref(limitTimer(leftMs, () => this.checkStall()));
  }

  private end(kind: JobEndCause['kind'], limitMs: number): void {
    if (this.done) return;
    this.ended();
    this.watches.end({ kind, job: this.job, limitMs });
  }
}

function sameAdapter(a: DeviceRef, b: DeviceRef): boolean {
  // The library compares ids without regard to letter case.
  const key = (device: DeviceRef) => `${device.vendorId}:${device.deviceId}`.toUpperCase();
  return key(a) === key(b);
}

/** The bridge's pipe keeps the host alive while it runs; a watch must not. */
function unref(timer: NodeJS.Timeout): NodeJS.Timeout {
  timer.unref();
  return timer;
}
