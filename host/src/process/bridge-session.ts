import { setMaxListeners } from 'node:events';
import type { Socket } from 'node:net';
import { performance } from 'node:perf_hooks';
import type { Reporter } from '../bridge-events';
import type { BridgeProcess, LaunchedBridge } from './bridge-process';
import type { BridgeExitInfo } from '../errors';
import type { ExitGuard } from './exit-guard';
import type { JobEndCause } from '../answers/job-watch';
import { LineChannel } from './line-channel';
import type { ResolvedOptions } from '../wire/options';
import { readLibraryRequest } from '../wire/library-request-params';
import { LibraryRequests } from './library-requests';
import { parseLine, type WireMessage } from '../wire/protocol';
import { DownloadService } from '../services/download';
import { describeJob } from '../restarts/crash-info';

/**
 * What every session of a bridge reports to, made once by the MorvaneBridge and handed down
 * unchanged through the restarts.
 */
export interface SessionLinks {
  /**
   * Responses, error replies and job events: what answers the host's own requests. Returns the
   * problem when the message is none the host understands.
   */
  answers: { answer(message: WireMessage): string | undefined };
  /** Events and log lines. */
  reporter: Reporter;
  /** Told that the library made a request of the host, or bytes arrived for one of its downloads. */
  jobs: { libraryActive(): void };
}

/** What a session asks of the restarts that own it. */
export interface SessionOwner {
  /** The folders downloads may write into now. */
  downloadFolders(): readonly string[];
  /** The process has ended and its downloads are stopped. */
  ended(session: BridgeSession, info: BridgeExitInfo): void;
}

/**
 * One bridge process: the child, its pipe, and the services it uses while it runs (HTTP
 * requests, downloads and log lines for the library). A crash ends the session; a restart makes
 * a new one.
 */
export class BridgeSession {
  readonly exited: Promise<BridgeExitInfo>;
  /** When the last line of any kind came from the bridge (performance.now()), or the session began. */
  lastLineAt = performance.now();
  /** Set when the hang watchdog killed the process: how long it had been silent. */
  hungForMs: number | undefined;
  /** Set when the host killed the process for a job the library did not end. */
  jobEnd: JobEndCause | undefined;
  private readonly process: BridgeProcess;
  private readonly socket: Socket;
  private readonly channel: LineChannel;
  private readonly guard: ExitGuard;
  private readonly downloads: DownloadService;
  private readonly libraryRequests: LibraryRequests;
  private readonly stopServices = new AbortController();
  private readonly reporter: Reporter;
  private exitInfo: BridgeExitInfo | undefined;
  private closing = false;
  /** Lets the end of the process be reported: called by start(), or by close(). */
  private readonly mayReportEnd: () => void;

  constructor(
    launched: LaunchedBridge,
    private readonly options: ResolvedOptions,
    private readonly links: SessionLinks,
    private readonly owner: SessionOwner,
  ) {
    const { reporter, jobs } = links;
    this.reporter = reporter;
    const { process, socket } = launched;
    this.process = process;
    this.exited = process.ended;
    this.socket = socket;
    this.guard = launched.guard;
    this.channel = new LineChannel(socket, {
      line: (line) => this.receive(line),
      oversized: (length) => this.reportMalformed(`(${length} characters)`, 'line too long'),
      closed: () => this.onPipeClosed(),
    });
    this.downloads = new DownloadService({
      fetch: options.fetch,
      folders: () => owner.downloadFolders(),
      stallTimeoutMs: options.timeouts.downloadStallMs,
      maxBytes: options.maxDownloadBytes,
      maxConcurrent: options.maxConcurrentDownloads,
      crossOriginRedirects: options.crossOriginRedirects,
      allowedUrlSchemes: options.allowedUrlSchemes,
      progressIntervalMs: options.downloadProgressIntervalMs,
      received: () => jobs.libraryActive(),
      report: (params, requestId) => void this.sendEvent('downloadFile', requestId, params),
      activity: (activity) => {
        if (activity.kind === 'failed') reporter.log('warn', `download ${activity.sdkTaskId} failed: ${activity.errorMsg}`);
        reporter.emit('download', activity);
      },
    });
    // Every request waiting for its turn, and every running one, listens for the bridge going away.
    setMaxListeners(0, this.stopServices.signal);
    this.libraryRequests = new LibraryRequests({
      options,
      downloads: this.downloads,
      stop: this.stopServices.signal,
      answerHttpRequest: (id, answer) => this.sendEvent('httpRequest', id, answer),
      reporter,
    });
    this.guard.setLeftovers(() => this.downloads.partialFiles());
    // A process may end before the session starts (the first one while startBridge still tidies
    // up, its caller not yet back): its end is reported once the session starts, as its lines
    // are, so that the caller's listeners hear it.
    let mayReportEnd!: () => void;
    const started = new Promise<void>((resolve) => (mayReportEnd = resolve));
    this.mayReportEnd = mayReportEnd;
    void Promise.all([this.exited, started]).then(([info]) => this.onExit(info));
  }

  get pid(): number | undefined {
    return this.process.pid;
  }

  /** True once the process has ended. */
  get ended(): boolean {
    return this.exitInfo !== undefined;
  }

  /** Starts reading the pipe and reporting the end of the process. */
  start(): void {
    this.mayReportEnd();
    this.socket.resume();
  }

  send(message: WireMessage): Promise<void> {
    const line = JSON.stringify(message);
    this.reporter.emit('wire', 'out', line);
    return this.channel.send(line);
  }

  /**
   * Stops the downloads and removes their temporary files, closes the pipe (the bridge then
   * exits) and waits for the process, killing it when it does not exit in time.
   */
  async close(): Promise<BridgeExitInfo> {
    this.closing = true;
    this.mayReportEnd();
    this.stopServices.abort();
    await this.downloads.stopAll();
    if (this.exitInfo === undefined) {
      this.channel.end();
      this.process.killAfter(this.options.timeouts.closeMs);
      await this.exited;
    }
    this.channel.destroy();
    return this.exited;
  }

  /** Kills a bridge that has stopped answering; its end is then reported as a hang. */
  killAsHung(silentForMs: number): void {
    if (this.exitInfo !== undefined || this.hungForMs !== undefined || this.jobEnd !== undefined) return;
    this.hungForMs = Math.round(silentForMs);
    this.reporter.log('warn', `the bridge sent nothing for ${this.hungForMs} ms while a request waited: killing it`);
    this.process.kill();
  }

  /** Kills a bridge whose library keeps a job it should have ended; its end is then reported as such. */
  endForJob(cause: JobEndCause): void {
    if (this.exitInfo !== undefined || this.hungForMs !== undefined || this.jobEnd !== undefined) return;
    this.jobEnd = cause;
    const why = cause.kind === 'cancelIgnored' ? `was cancelled ${cause.limitMs} ms ago` : `showed no sign of life for ${cause.limitMs} ms`;
    this.reporter.log('warn', `${describeJob(cause.job)} ${why} and the library has not ended it: killing the bridge`);
    this.process.kill();
  }

  /** Resolves once the event is handed to the pipe, or has failed to be; never rejects. */
  private sendEvent(method: 'httpRequest' | 'downloadFile', id: string, params: object): Promise<void> {
    if (this.stopServices.signal.aborted) return Promise.resolve();
    return this.send({ type: 'event', from: 'host', to: 'client', id, method, params }).catch((error: Error) =>
      this.reporter.log('warn', `the ${method} answer was not sent: ${error.message}`),
    );
  }

  private receive(line: string): void {
    this.lastLineAt = performance.now();
    this.reporter.emit('wire', 'in', line);
    const parsed = parseLine(line);
    if ('problem' in parsed) {
      this.reportMalformed(line, parsed.problem);
      return;
    }
    const message = parsed.message;
    if (message.type === 'request') {
      this.links.jobs.libraryActive();
      const read = readLibraryRequest(message.method!, message.params as Record<string, unknown>);
      if ('problem' in read) this.reportMalformed(line, read.problem);
      else this.libraryRequests.serve(message.id!, read.request);
    } else if (message.type === 'fatal') {
      this.reporter.log('error', `the bridge reports: ${message.error}`);
      this.reporter.emit('fatal', message.error!);
    } else {
      const problem = this.links.answers.answer(message);
      if (problem !== undefined) this.reportMalformed(line, problem);
    }
  }

  private reportMalformed(line: string, problem: string): void {
    this.reporter.log('warn', `unusable line from the bridge (${problem}): ${line}`);
    this.reporter.emit('malformed', line, problem);
  }

  private onPipeClosed(): void {
    if (this.exitInfo !== undefined || this.closing) return;
    this.reporter.log('warn', 'the bridge closed the pipe');
    this.process.killAfter(this.options.timeouts.closeMs);
  }

  private onExit(info: BridgeExitInfo): void {
    this.exitInfo = info;
    this.stopServices.abort();
    this.channel.destroy();
    // The owner hears of the end once the partial files of the downloads are gone.
    void this.downloads.stopAll().finally(() => {
      this.guard.release();
      this.owner.ended(this, info);
    });
  }
}
