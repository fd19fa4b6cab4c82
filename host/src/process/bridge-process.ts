import type { ChildProcess } from 'node:child_process';
import type { Socket } from 'node:net';
import type { BridgeExitInfo } from '../errors';
import type { ExitGuard } from './exit-guard';
import type { OutputTail } from './output-tail';
import { limitTimer } from '../wire/time-limits';

/**
 * How long the end waits, after the exit, for the process's output pipes to close: a
 * grandchild that inherited them may hold them open for good.
 */
const settleMs = 500;

/** The life of one started bridge process: its end, told once its output has arrived, and its killing. */
export class BridgeProcess {
  /**
   * Resolves once the process has exited and its output pipes have closed (or settleMs after the
   * exit), so that the output tail holds its last words. Never rejects.
   */
  readonly ended: Promise<BridgeExitInfo>;

  constructor(
    private readonly child: ChildProcess,
    output: OutputTail,
  ) {
    this.ended = new Promise((resolve) => {
      const exited = () => {
        const finish = () => {
          clearTimeout(settle);
          child.off('close', finish);
          resolve({ code: child.exitCode, signal: child.signalCode, output: output.text() });
        };
        const settle = setTimeout(finish, settleMs);
        child.once('close', finish);
      };
      if (this.hasExited) exited();
      else child.once('exit', exited);
    });
  }

  get pid(): number | undefined {
    return this.child.pid;
  }

  /** True once the process has exited, its pipes settled or not. */
  get hasExited(): boolean {
    return this.child.exitCode !== null || this.child.signalCode !== null;
  }

  kill(): void {
    this.child.kill('SIGKILL');
  }

  /** Kills the process unless it has ended within `limitMs`. */
  killAfter(limitMs: number): void {
    const timer = limitTimer(limitMs, () => this.kill());
    void this.ended.then(() => clearTimeout(timer));
  }
}

/** A started bridge process, connected to its pipe. */
export interface LaunchedBridge {
  process: BridgeProcess;
  /** Paused: nothing is read until the owner resumes it. */
  socket: Socket;
  guard: ExitGuard;
}

/** Starts a new bridge process, as startBridge started the first; an abort gives up the start. */
export type Relaunch = (signal: AbortSignal) => Promise<LaunchedBridge>;
