import './dispose-symbol';
import path from 'node:path';
import { AnswerDispatch } from './answers/answer-dispatch';
import type { BridgeEvents, Reporter } from './bridge-events';
import type { LaunchedBridge, Relaunch } from './process/bridge-process';
import { BridgeRestarts } from './restarts/bridge-restarts';
import { CheckJob } from './answers/check-job';
import {
  BridgeClosedError,
  BridgeCrashError,
  BridgeExitError,
  BridgeReplyError,
  BridgeStatusError,
  BridgeTimeoutError,
  type BridgeCrashInfo,
  type BridgeExitInfo,
} from './errors';
import { describeExit } from './restarts/exit-codes';
import { JobWatches, type JobWatch } from './answers/job-watch';
import { timeLimit } from './wire/time-limits';
import { logTo, type Logger, type LogMethod } from './logger';
import type { ResolvedOptions } from './wire/options';
import { ReplayState } from './restarts/replay-state';
import { SafeEmitter } from './safe-emitter';
import type { DeviceRef, DisplayDevice, DriverCheckResult, HostMethod, InitOptions } from './wire/protocol';
import { removeStaleFiles } from './services/stale-partials';
import { UpdateJob } from './answers/update-job';

export type { BridgeEvents, BridgeGaveUpInfo, BridgeRestartInfo } from './bridge-events';

export interface RequestOptions {
  /** Aborting rejects the call at once with the signal's reason; a late response is ignored. */
  signal?: AbortSignal;
  /** How long to wait for the response, in ms (0 or Infinity: no limit); timeouts.requestMs when
   * left out. NaN, negative values and non-numbers are a TypeError. */
  timeoutMs?: number;
}

export interface JobOptions extends RequestOptions {
  /**
   * Aborting cancels the job in the library and rejects at once with the signal's reason. Holds
   * for the whole job, while timeoutMs limits only the wait for the response to its start.
   */
  signal?: AbortSignal;
  /**
   * A job that shows no sign of life this long (no report of its own, and no HTTP request,
   * download byte or log line of the library) is taken as hung: the host ends the bridge and the
   * job fails with a JobStalledError. Off by default (0 or Infinity: off): a driver install may
   * be silent for minutes.
   */
  stallMs?: number;
}

interface CallOptions extends RequestOptions {
  id?: string;
}

/**
 * The morvane-bridge and the pipe to it. Made by `startBridge`. Serves the library's HTTP
 * requests, downloads and log lines for as long as it runs. With a restart policy, a crashed
 * bridge process is replaced by a new one behind the same object.
 */
export class MorvaneBridge extends SafeEmitter<BridgeEvents> implements AsyncDisposable {
  private readonly logger: Logger;
  private readonly dispatch: AnswerDispatch;
  private readonly restarts: BridgeRestarts;
  private readonly jobs: JobWatches;
  /** What a restart gives the new process again; this writes it as calls succeed. */
  private readonly replay: ReplayState;
  private exitInfo: BridgeExitInfo | undefined;
  /** The crash that ended the bridge for good, if one did. */
  private finalCrash: BridgeCrashInfo | undefined;
  private readonly exited: Promise<BridgeExitInfo>;
  private resolveExited!: (info: BridgeExitInfo) => void;
  private closing: Promise<BridgeExitInfo> | undefined;
  private closeRequested = false;

  /** @internal Use startBridge. Without `relaunch` no restart is possible. */
  static create(launched: LaunchedBridge, options: ResolvedOptions, relaunch?: Relaunch): MorvaneBridge {
    return new MorvaneBridge(launched, options, relaunch);
  }

  /** Made by startBridge only: the shipped declarations show no usable constructor. */
  private constructor(
    launched: LaunchedBridge,
    private readonly options: ResolvedOptions,
    relaunch?: Relaunch,
  ) {
    super();
    this.logger = options.logger;
    this.exited = new Promise((resolve) => {
      this.resolveExited = resolve;
    });
    const reporter: Reporter = {
      emit: (event, ...args) => this.emit(event, ...args),
      log: (level, message) => this.log(level, message),
    };
    this.dispatch = new AnswerDispatch(reporter.log);
    this.jobs = new JobWatches(options.timeouts.cancelGraceMs, { endBridgeFor: (cause) => this.restarts.endForJob(cause) });
    this.replay = new ReplayState(options.downloadDirs);
    this.restarts = new BridgeRestarts(
      launched,
      options,
      relaunch,
      { answers: this.dispatch, reporter, jobs: this.jobs },
      this.replay,
      (info, crash) => this.finish(info, crash),
    );
  }

  /** Process id of the bridge: the latest process, after a restart. */
  get pid(): number | undefined {
    return this.restarts.pid;
  }

  /** How the bridge ended for good; undefined while it runs or restarts. */
  get exitStatus(): BridgeExitInfo | undefined {
    return this.exitInfo;
  }

  /** Resolves when the bridge has ended for good, for whatever reason (a restart is not an end). */
  waitForExit(): Promise<BridgeExitInfo> {
    return this.exited;
  }

  /** Configures and starts the driver library. */
  async init(options: InitOptions, requestOptions: RequestOptions = {}): Promise<void> {
    const params: Record<string, unknown> = {
      appName: options.appName,
      appId: options.appId,
      deviceId: options.deviceId,
      clientVersion: options.clientVersion,
      oversea: options.oversea,
    };
    for (const key of ['sdkConfigUrl', 'configDir', 'tempDir', 'logMode'] as const) {
      if (options[key] !== undefined) params[key] = options[key];
    }
    this.dispatch.initCalled();
    await this.call('init', params, requestOptions);
    this.replay.init = params;
  }

  async getSdkVersion(options: RequestOptions = {}): Promise<string> {
    return String(await this.call('getSdkVersion', undefined, options));
  }

  /** The display adapters the library sees. */
  async getDisplayDevices(options: RequestOptions = {}): Promise<DisplayDevice[]> {
    const data = await this.call('getDisplayDevice', undefined, options);
    return Array.isArray(data) ? (data as DisplayDevice[]) : [];
  }

  /**
   * Sets the folder the library downloads driver packages into. From the moment the request goes
   * out, the package lets downloads write inside this folder (and the downloadDirs option's)
   * only; a refusal restores the previous folder.
   */
  async setDriverDownloadDir(dir: string, options: RequestOptions = {}): Promise<void> {
    const { replay } = this;
    const previous = replay.downloadDirResolved;
    const resolved = path.resolve(this.options.bridgeCwd, dir);
    replay.downloadDirResolved = resolved;
    try {
      await this.call('setDriverDownloadDir', { dir }, options);
      replay.downloadDirGiven = dir;
    } catch (error) {
      const refused = error instanceof BridgeStatusError || error instanceof BridgeReplyError;
      if (refused && replay.downloadDirResolved === resolved) replay.downloadDirResolved = previous;
      throw error;
    }
    await removeStaleFiles([resolved], this.logger);
  }

  /**
   * Asks the library whether a newer driver exists for the adapter, and resolves with its
   * answer. A refused start rejects with a BridgeStatusError.
   */
  checkDisplayDeviceDriver(device: DeviceRef, options: JobOptions = {}): Promise<DriverCheckResult> {
    const { signal } = options;
    let timeoutMs: number;
    let stallMs: number;
    try {
      timeoutMs = this.timeLimitOf(options);
      stallMs = stallLimitOf(options);
    } catch (error) {
      return Promise.reject(error);
    }
    const id = this.dispatch.newId();
    const refusal = this.refusal(`checkDisplayDeviceDriver job ${id}`);
    if (refusal !== undefined) return Promise.reject(refusal);
    if (signal?.aborted) return Promise.reject(signal.reason);
    const watch = this.jobs.watch({ id, method: 'checkDisplayDeviceDriver', device: ref(device) }, stallMs);
    const job = new CheckJob(signal, {
      aborted: () =>
        this.cancelJob(watch).catch((error: Error) =>
          this.log('warn', `cancelling the check of ${describe(device)} failed: ${error.message}`),
        ),
      ended: () => {
        this.dispatch.removeCheck(id);
        watch.ended();
      },
    });
    this.dispatch.addCheck(id, job);
    this.call('checkDisplayDeviceDriver', { ...ref(device) }, { id, timeoutMs }).then(
      () => job.start(),
      (error: Error) => job.fail(error),
    );
    return job.result;
  }

  /**
   * Asks the library to cancel the check of the adapter. A check of it that the library has not
   * ended within timeouts.cancelGraceMs ends the bridge, as a crash, and fails with a
   * CancelIgnoredError.
   */
  async cancelCheckDisplayDeviceDriver(device: DeviceRef, options: RequestOptions = {}): Promise<void> {
    this.jobs.cancelSent('checkDisplayDeviceDriver', device);
    await this.call('cancelCheckDisplayDeviceDriver', ref(device), options);
  }

  /**
   * Starts a driver update of the adapter. The returned job yields the library's status
   * reports; see UpdateJob. An abort ends the job for the caller at once; `job.ended` tells
   * when the library has stopped it.
   */
  updateDisplayDeviceDriver(device: DeviceRef, options: JobOptions = {}): UpdateJob {
    const { signal, timeoutMs } = options;
    const id = this.dispatch.newId();
    let watch: JobWatch | undefined;
    const onAbort = () => {
      job.fail(signal!.reason);
      this.cancelJob(watch!).catch((error: Error) =>
        this.log('warn', `cancelling the update of ${describe(device)} failed: ${error.message}`),
      );
    };
    const job = UpdateJob.create(
      id,
      { ...ref(device) },
      () => (watch === undefined ? Promise.resolve() : this.cancelJob(watch)),
      () => {
        this.dispatch.removeUpdate(id);
        signal?.removeEventListener('abort', onAbort);
        watch?.ended();
      },
      () => watch?.reported(),
    );
    let problem: unknown = this.refusal(`updateDisplayDeviceDriver job ${id}`);
    if (problem === undefined && signal?.aborted) problem = signal.reason;
    let stallMs = Infinity;
    try {
      this.timeLimitOf(options);
      stallMs = stallLimitOf(options);
    } catch (error) {
      problem ??= error;
    }
    if (problem !== undefined) {
      job.abandon(problem);
      return job;
    }
    watch = this.jobs.watch({ id, method: 'updateDisplayDeviceDriver', device: ref(device) }, stallMs);
    this.dispatch.addUpdate(id, job);
    signal?.addEventListener('abort', onAbort, { once: true });
    this.call('updateDisplayDeviceDriver', ref(device), { id, timeoutMs }).catch((error: unknown) => {
      // Without a response the library may have started the update anyway: keep its reports.
      if (error instanceof BridgeTimeoutError) job.fail(error);
      else job.abandon(error);
    });
    return job;
  }

  /**
   * Asks the library to cancel the update of the adapter. An update of it that the library has
   * not ended within timeouts.cancelGraceMs ends the bridge, as a crash, and fails with a
   * CancelIgnoredError.
   */
  async cancelUpdateDisplayDeviceDriver(device: DeviceRef, options: RequestOptions = {}): Promise<void> {
    this.jobs.cancelSent('updateDisplayDeviceDriver', device);
    await this.call('cancelUpdateDisplayDeviceDriver', ref(device), options);
  }

  /**
   * Cancels one job the library runs: the cancel request names only the adapter, and the grace
   * period of this job alone starts. Its callers use it only while the library runs the job
   * (UpdateJob.cancel, and the abort listeners, removed when the job ends): once the job has ended,
   * the adapter may run another one, which the request would reach.
   */
  private async cancelJob(watch: JobWatch): Promise<void> {
    watch.cancelSent();
    const { method, device } = watch.job;
    await this.call(method === 'checkDisplayDeviceDriver' ? 'cancelCheckDisplayDeviceDriver' : 'cancelUpdateDisplayDeviceDriver', ref(device));
  }

  /**
   * Ends the bridge: rejects what waits for it with a BridgeClosedError, stops the downloads made
   * for it and removes their temporary files, closes the pipe (the bridge then exits) and waits
   * for the process, killing it when it does not exit in time. Safe to call again.
   */
  close(): Promise<BridgeExitInfo> {
    this.closing ??= this.shutDown();
    return this.closing;
  }

  /** For `await using`: the same as close(). */
  async [Symbol.asyncDispose](): Promise<void> {
    await this.close();
  }

  private async shutDown(): Promise<BridgeExitInfo> {
    this.closeRequested = true;
    this.dispatch.failAll((context) => new BridgeClosedError(context));
    this.finish(await this.restarts.close());
    return this.exited;
  }

  /** Why a new request cannot be made, if it cannot. */
  private refusal(context: string): Error | undefined {
    if (this.closeRequested) return new BridgeClosedError(context);
    if (this.finalCrash !== undefined) return new BridgeCrashError(this.finalCrash, context);
    if (this.exitInfo !== undefined) return new BridgeExitError(this.exitInfo, context);
    return undefined;
  }

  private call(method: HostMethod, params?: object, options: CallOptions = {}): Promise<unknown> {
    const id = options.id ?? this.dispatch.newId();
    const refusal = this.refusal(`${method} request ${id}`);
    if (refusal !== undefined) return Promise.reject(refusal);
    const { signal } = options;
    if (signal?.aborted) return Promise.reject(signal.reason);
    let timeoutMs: number;
    try {
      timeoutMs = this.timeLimitOf(options);
    } catch (error) {
      return Promise.reject(error);
    }
    const response = this.dispatch.wait(id, method, { signal, timeoutMs });
    this.restarts.send(id, method, params);
    return response;
  }

  /** The call's time limit; a TypeError when the caller gave one that makes no sense. */
  private timeLimitOf(options: RequestOptions): number {
    return options.timeoutMs === undefined ? this.options.timeouts.requestMs : timeLimit('timeoutMs', options.timeoutMs);
  }

  /** The bridge has ended for good. */
  private finish(info: BridgeExitInfo, crash?: BridgeCrashInfo): void {
    if (this.exitInfo !== undefined) return;
    this.exitInfo = info;
    this.finalCrash = crash;
    this.log(this.closeRequested ? 'debug' : 'warn', `the bridge exited with ${describeExit(info.code, info.signal)}`);
    this.resolveExited(info);
    this.emit('exit', info);
  }

  protected override listenerFailed(event: string | symbol, error: unknown): void {
    const detail = error instanceof Error ? (error.stack ?? error.message) : String(error);
    this.log('error', `a "${String(event)}" listener threw: ${detail}`);
  }

  private log(level: LogMethod, message: string): void {
    logTo(this.logger, level, message);
  }
}

function stallLimitOf(options: JobOptions): number {
  return options.stallMs === undefined ? Infinity : timeLimit('stallMs', options.stallMs);
}

function ref(device: DeviceRef): DeviceRef {
  return { vendorId: device.vendorId, deviceId: device.deviceId };
}

function describe(device: DeviceRef): string {
  return `${device.vendorId}:${device.deviceId}`;
}
