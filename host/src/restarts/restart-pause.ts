import { limitTimer } from '../wire/time-limits';

/** The pause before each restart: it doubles while crashes come close together. */
export interface RestartPauseOptions {
  /** Before the first restart, and again after a healthy run; 500 ms by default, 0 for none. */
  pauseMs: number;
  /** The longest pause the doubling reaches; 30 s by default. */
  maxPauseMs: number;
  /** A process that ran this long before its crash was healthy; 60 s by default. */
  healthyRunMs: number;
}

export const defaultRestartPause: Readonly<RestartPauseOptions> = { pauseMs: 500, maxPauseMs: 30_000, healthyRunMs: 60_000 };

/** The pause options among the restart policy's own properties, defaults for those left out. */
export function checkedRestartPause(given: Record<string, unknown>): RestartPauseOptions {
  const pause = { ...defaultRestartPause };
  for (const name of Object.keys(defaultRestartPause) as (keyof RestartPauseOptions)[]) {
    const value = given[name];
    if (value === undefined) continue;
    if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) {
      throw new TypeError(`restart.${name} must be a finite number of milliseconds from 0 up, not ${String(value)}`);
    }
    pause[name] = value;
  }
  if (pause.maxPauseMs < pause.pauseMs) {
    throw new TypeError(`restart.maxPauseMs must not be shorter than restart.pauseMs (${pause.pauseMs}), not ${pause.maxPauseMs}`);
  }
  return pause;
}

/** Tells the pause before each restart. */
export class RestartPauses {
  private nextMs: number;

  constructor(private readonly options: RestartPauseOptions) {
    this.nextMs = options.pauseMs;
  }

  /** The pause before the restart that follows a process which ran for `ranMs`. */
  before(ranMs: number): number {
    if (ranMs >= this.options.healthyRunMs) this.nextMs = this.options.pauseMs;
    const pause = this.nextMs;
    this.nextMs = Math.min(this.options.maxPauseMs, pause * 2);
    return pause;
  }
}

/** Resolves once `ms` have passed, or at once when the signal aborts. */
export function pause(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted || ms <= 0) {
      resolve();
      return;
    }
    const done = () => {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    };
    const timer = limitTimer(ms, done);
    signal.addEventListener('abort', done, { once: true });
  });
}
