import type { LaunchedBridge, Relaunch } from '../process/bridge-process';
import { BridgeSession, type SessionLinks } from '../process/bridge-session';
import { crashErrorFor, crashInfoOf } from './crash-info';
import { CrashWindow } from './crash-window';
import type { BridgeCrashInfo, BridgeExitInfo } from '../errors';
import { describeExit } from './exit-codes';
import { performance } from 'node:perf_hooks';
import { HangWatchdog } from './hang-watchdog';
import type { JobEndCause } from '../answers/job-watch';
import { pause, RestartPauses } from './restart-pause';
import type { ResolvedOptions } from '../wire/options';
import type { WaitOptions } from '../answers/pending-requests';
import type { HostMethod, WireMessage } from '../wire/protocol';
import type { ReplayState } from './replay-state';

/** What the restarts need of the requests and jobs that wait for the bridge (an AnswerDispatch). */
export interface Waiting {
  newId(): string;
  wait(id: string, method: string, options: WaitOptions): Promise<unknown>;
  has(id: string): boolean;
  oldestSince(): number | undefined;
  failAll(makeError: (context: string, jobId?: string) => Error): void;
}

/** What the restarts and every session they make report to: the answers also wait for the bridge. */
export interface RestartLinks extends SessionLinks {
  answers: SessionLinks['answers'] & Waiting;
}

/** The bridge has ended for good after a crash: no restart policy, or the policy gave up. */
export type EndedForGood = (info: BridgeExitInfo, crash: BridgeCrashInfo) => void;

/**
 * The bridge's running process, and what happens when it ends without close() asking it to:
 * every such end is a crash (a signal, an exit of its own whatever its code, or a hang the
 * watchdog ended). With a restart policy a new process takes its place, gets the last init and
 * download folder again, and then receives the requests made meanwhile; without one, or past
 * its limit, the bridge ends for good.
 */
export class BridgeRestarts {
  /** The running process; undefined while a restart starts the next one, and once ended. */
  private session: BridgeSession | undefined;
  private lastPid: number | undefined;
  /** The end of the latest process. */
  private lastExit: BridgeExitInfo | undefined;
  /** False while a restart runs: requests wait in `held` until the new process has its init again. */
  private accepting = true;
  private readonly held: WireMessage[] = [];
  private readonly crashes: CrashWindow | undefined;
  private readonly pauses: RestartPauses | undefined;
  /** When the latest process was adopted (performance.now()). */
  private startedAt = 0;
  private restarting: Promise<void> | undefined;
  private readonly stopRestart = new AbortController();
  private readonly watchdog: HangWatchdog | undefined;
  private readonly waiting: Waiting;
  private readonly reporter: SessionLinks['reporter'];
  private closing = false;

  /** Without `relaunch` no restart is possible. */
  constructor(
    launched: LaunchedBridge,
    private readonly options: ResolvedOptions,
    private readonly relaunch: Relaunch | undefined,
    private readonly links: RestartLinks,
    /** What a restart sends again. */
    private readonly replay: ReplayState,
    private readonly endedForGood: EndedForGood,
  ) {
    const waiting = links.answers;
    this.waiting = waiting;
    this.reporter = links.reporter;
    this.crashes = options.restart === undefined ? undefined : new CrashWindow(options.restart);
    this.pauses = options.restart === undefined ? undefined : new RestartPauses(options.restart);
    const first = this.adopt(launched);
    // Reading starts once the caller of startBridge has added its listeners.
    setImmediate(() => first.start());
    if (options.hangTimeoutMs !== Infinity) {
      this.watchdog = new HangWatchdog(options.hangTimeoutMs, {
        oldestWaitSince: () => (this.session?.ended === false ? waiting.oldestSince() : undefined),
        lastLineAt: () => this.session?.lastLineAt,
        hung: (silentForMs) => this.session?.killAsHung(silentForMs),
      });
    }
  }

  /** Process id of the latest process. */
  get pid(): number | undefined {
    return this.lastPid;
  }

  /** Sends the request to the running process, or holds it until a restart has finished. */
  send(id: string, method: HostMethod, params?: object): void {
    const message = request(id, method, params);
    if (this.accepting && this.session !== undefined) transmit(this.session, message);
    else this.held.push(message);
  }

  /** Ends the running process for a job its library should have ended; handled as a crash. */
  endForJob(cause: JobEndCause): void {
    this.session?.endForJob(cause);
  }

  /**
   * Stops any restart at its next step, then closes the running process (a restart under way may
   * have started it) and tells how it ended; the end of the last one when none runs.
   */
  async close(): Promise<BridgeExitInfo> {
    this.closing = true;
    this.held.length = 0;
    this.stopRestart.abort();
    await this.restarting;
    const info = this.session === undefined ? this.lastExit! : await this.session.close();
    this.watchdog?.stop();
    return info;
  }

  /** Wraps a new process in a session that reports over the links, and to this when it ends. */
  private adopt(launched: LaunchedBridge): BridgeSession {
    const session = new BridgeSession(launched, this.options, this.links, {
      downloadFolders: () => this.replay.downloadFolders(),
      ended: (ended, info) => this.onSessionEnded(ended, info),
    });
    this.session = session;
    this.lastPid = session.pid;
    this.startedAt = performance.now();
    return session;
  }

  private onSessionEnded(session: BridgeSession, info: BridgeExitInfo): void {
    this.lastExit = info;
    if (session !== this.session) return;
    this.session = undefined;
    if (this.closing) return;
    const crash = crashInfoOf(info, session.hungForMs, session.jobEnd);
    this.reporter.log('warn', `the bridge crashed: ${describeExit(info.code, info.signal)} (${crash.meaning})`);
    this.accepting = false;
    this.failAll(crash);
    this.reporter.emit('crash', crash);
    // A listener may have closed the bridge.
    if (this.closing) return;
    const attempt = this.crashes?.record();
    if (attempt !== undefined && this.relaunch !== undefined) {
      // A crash of the new process while it gets its init again starts the next restart before
      // this one has returned: only the latest is forgotten when it ends.
      const pauseMs = this.pauses!.before(performance.now() - this.startedAt);
      const restarting = this.restart(this.relaunch, crash, attempt, pauseMs).finally(() => {
        if (this.restarting === restarting) this.restarting = undefined;
      });
      this.restarting = restarting;
      return;
    }
    if (this.crashes !== undefined) {
      const { maxRestarts, withinMs } = this.crashes.policy;
      this.giveUp(`${this.crashes.count} crashes within ${withinMs} ms, more than restart.maxRestarts (${maxRestarts})`, crash);
    } else this.end(info, crash);
  }

  /**
   * After the pause (which close() ends at once), starts a new process, sends it the last init
   * and download folder, then lets requests through.
   */
  private async restart(relaunch: Relaunch, crash: BridgeCrashInfo, attempt: number, pauseMs: number): Promise<void> {
    await pause(pauseMs, this.stopRestart.signal);
    if (this.closing) return;
    let launched: LaunchedBridge;
    try {
      launched = await relaunch(this.stopRestart.signal);
    } catch (error) {
      if (!this.closing) this.giveUp(`the new bridge process did not start: ${(error as Error).message}`, crash);
      return;
    }
    const session = this.adopt(launched);
    session.start();
    if (this.closing) return;
    try {
      const { replay } = this;
      if (replay.init !== undefined) await this.requestOn(session, 'init', replay.init);
      if (replay.downloadDirGiven !== undefined) {
        await this.requestOn(session, 'setDriverDownloadDir', { dir: replay.downloadDirGiven });
      }
    } catch (error) {
      // A new crash or close() is handled by their own paths; a refusal leaves the app to act.
      if (session !== this.session || this.closing) return;
      this.reporter.log('warn', `after the restart: ${(error as Error).message}`);
    }
    this.accepting = true;
    for (const message of this.held.splice(0)) {
      if (this.waiting.has(message.id!)) transmit(session, message);
    }
    this.reporter.log('info', `the bridge was restarted (attempt ${attempt}, after a pause of ${pauseMs} ms) after ${crash.meaning}`);
    this.reporter.emit('restarted', { attempt, crash, pid: session.pid, pauseMs });
  }

  /** A request of the package's own, sent ahead of any the app made meanwhile. */
  private requestOn(session: BridgeSession, method: HostMethod, params: object): Promise<unknown> {
    const id = this.waiting.newId();
    const response = this.waiting.wait(id, method, { timeoutMs: this.options.timeouts.requestMs });
    transmit(session, request(id, method, params));
    return response;
  }

  private giveUp(reason: string, crash: BridgeCrashInfo): void {
    this.reporter.log('error', `the bridge is not restarted again: ${reason}`);
    this.failAll(crash);
    this.reporter.emit('gaveUp', { reason, crash });
    this.end(this.lastExit!, crash);
  }

  /** Rejects every request and job that waits for the bridge, held ones too, with the crash. */
  private failAll(crash: BridgeCrashInfo): void {
    this.held.length = 0;
    const restarts = this.crashes !== undefined && this.relaunch !== undefined;
    this.waiting.failAll((context, jobId) => crashErrorFor(crash, context, jobId, restarts));
  }

  private end(info: BridgeExitInfo, crash: BridgeCrashInfo): void {
    this.watchdog?.stop();
    this.held.length = 0;
    this.endedForGood(info, crash);
  }
}

function request(id: string, method: HostMethod, params?: object): WireMessage {
  const message: WireMessage = { type: 'request', from: 'host', to: 'client', id, method };
  if (params !== undefined) message.params = params;
  return message;
}

function transmit(session: BridgeSession, message: WireMessage): void {
  // A failed write means the pipe is gone; the bridge's exit then rejects the request.
  session.send(message).catch(() => undefined);
}
