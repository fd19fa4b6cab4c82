import path from 'node:path';
import type { Logger } from '../logger';
import {
  arrayOf,
  booleanValue,
  describeValue,
  functionValue,
  isObject,
  nonEmptyString,
  onlyKnownKeys,
  plainObject,
  stringRecord,
  stringValue,
  urlScheme,
} from './option-checks';
import { ownMember, ownProperties } from './own-properties';
import { checkedRestartPause } from '../restarts/restart-pause';
import type { FetchLike } from '../services/fetch';
import { timeLimit, wholeNumber } from './time-limits';

/** Time limits in milliseconds: 0 or Infinity for none. Other non-numbers, NaN and negative
 * values are a TypeError. */
export interface BridgeTimeouts {
  /** How long the started bridge may take to connect to the pipe. */
  connectMs: number;
  /** How long a request may wait for its response. Job reports have no limit: use a signal. */
  requestMs: number;
  /** How long one HTTP exchange made for the library may take, body included. */
  httpMs: number;
  /** A download that receives no data for this long fails. */
  downloadStallMs: number;
  /** How long close() waits for the bridge to exit before killing it. */
  closeMs: number;
  /**
   * How long the library may take to end a check or an update after its cancel; past it the host
   * takes the library as hung, ends the bridge (a crash) and the job fails with a CancelIgnoredError.
   */
  cancelGraceMs: number;
}

export const defaultTimeouts: Readonly<BridgeTimeouts> = {
  connectMs: 10_000,
  requestMs: 30_000,
  httpMs: 30_000,
  downloadStallMs: 60_000,
  closeMs: 5_000,
  cancelGraceMs: 10_000,
};

export interface StartBridgeOptions {
  /**
   * Path of the morvane-bridge executable (or of any program that speaks for it). Without it, the
   * bridge this package ships for this platform (bin/<platform>-<arch>/), out of an Electron
   * app's archive (app.asar.unpacked).
   */
  executable?: string;
  /**
   * The folder of the maker's driver library (MorvaneSdk.dll, libMorvaneSdk.so): beside the
   * bridge by default. Where the package locates the library (no `executable`, or this option
   * given), a missing one fails startBridge before anything is started. On Windows it must be the
   * bridge's own folder.
   */
  libraryDir?: string;
  /** Arguments for the executable; the bridge itself takes none. */
  args?: readonly string[];
  cwd?: string;
  /**
   * Variables for the bridge: added to this process's environment, or with `inheritEnv: false`
   * the whole of it. MORVANE_PIPE and MORVANE_PIPE_SECRET_ON_STDIN are always set by the package;
   * MORVANE_PIPE_SECRET is always left out (the secret goes on standard input).
   */
  env?: NodeJS.ProcessEnv;
  /**
   * Whether the bridge gets this process's environment besides `env`; true by default. With
   * false it gets only `env` and the package's variables, and on Windows also SystemRoot and
   * windir when this process has them, without which a Windows program cannot load system DLLs
   * (Node's spawn on Windows adds a few more of the system's variables itself when missing).
   */
  inheritEnv?: boolean;
  /** Performs the library's HTTP requests and downloads; the global fetch by default. */
  fetch?: FetchLike;
  /** Silent by default. */
  logger?: Logger;
  /**
   * Folders the library may download into besides the one last given to setDriverDownloadDir.
   * A download to any other path is refused. Relative folders are resolved against the current
   * working directory.
   */
  downloadDirs?: readonly string[];
  timeouts?: Partial<BridgeTimeouts>;
  /** Shortest time between two progress reports of one download; 100 ms by default. */
  downloadProgressIntervalMs?: number;
  /** How much of the bridge's own output to keep for error messages; 8 KiB by default. */
  outputTailBytes?: number;
  /** The largest HTTP answer body handed to the library; 64 MiB by default. */
  maxHttpBodyBytes?: number;
  /** The largest download accepted; 8 GiB by default. */
  maxDownloadBytes?: number;
  /** Whether HTTP requests and downloads follow redirects to another origin; true by default. */
  crossOriginRedirects?: boolean;
  /**
   * The URL schemes, with their colon, that HTTP requests and downloads may reach, on the first
   * URL and on every redirect; ['http:', 'https:'] by default. Others fail without a fetch.
   */
  allowedUrlSchemes?: readonly string[];
  /** HTTP exchanges run at once for the library; the others wait their turn. 8 by default. */
  maxConcurrentHttpRequests?: number;
  /** Downloads run at once for the library; the others wait their turn. 4 by default. */
  maxConcurrentDownloads?: number;
  /**
   * The bytes of HTTP answers held in memory at once, from their arrival until they are handed
   * to the pipe; past it, answers stop reading their bodies until room frees. 64 MiB by default.
   */
  httpBodyBudgetBytes?: number;
  /**
   * Aborting it while the bridge starts kills the bridge, cleans up and rejects with the signal's
   * reason; an aborted one rejects at once. Once startBridge has resolved, it has no effect: use
   * close() to end the bridge.
   */
  signal?: AbortSignal;
  /**
   * Restarts the bridge after a crash, at most `maxRestarts` times within `withinMs`, after a
   * pause that doubles while crashes come close together; off by default. See the `crash`,
   * `restarted` and `gaveUp` events.
   */
  restart?: RestartPolicy;
  /**
   * A request that has waited this long while nothing at all came from the bridge takes the
   * bridge as hung: it is killed and handled as a crash. Off by default (0 or Infinity: off).
   */
  hangTimeoutMs?: number;
}

export interface RestartPolicy {
  /** Restarts allowed within `withinMs`; one crash more gives up. A whole number from 0 up. */
  maxRestarts: number;
  /** The window, in ms, in which crashes are counted. */
  withinMs: number;
  /** The pause before the first restart, and again after a healthy run; 500 ms by default, 0 for none. */
  pauseMs?: number;
  /** The longest pause: each crash doubles it up to this; 30 s by default. */
  maxPauseMs?: number;
  /** A process that ran this long before its crash was healthy; 60 s by default. */
  healthyRunMs?: number;
}

/** The options as given, read once from their own properties, with defaults filled in. */
export interface ResolvedOptions {
  /** Undefined: the package's own bridge (process/bridge-location.ts). */
  executable: string | undefined;
  libraryDir: string | undefined;
  args: readonly string[];
  cwd: string | undefined;
  /** Own keys only, without a prototype. */
  env: NodeJS.ProcessEnv | undefined;
  inheritEnv: boolean | undefined;
  signal: AbortSignal | undefined;
  fetch: FetchLike;
  logger: Logger;
  /** Absolute. */
  downloadDirs: readonly string[];
  /** The bridge's working directory, against which it resolves relative folders. */
  bridgeCwd: string;
  timeouts: BridgeTimeouts;
  downloadProgressIntervalMs: number;
  outputTailBytes: number;
  maxHttpBodyBytes: number;
  maxDownloadBytes: number;
  crossOriginRedirects: boolean;
  /** Lower case, with their colon. */
  allowedUrlSchemes: readonly string[];
  maxConcurrentHttpRequests: number;
  maxConcurrentDownloads: number;
  httpBodyBudgetBytes: number;
  restart: Required<RestartPolicy> | undefined;
  /** Infinity: no watchdog. */
  hangTimeoutMs: number;
}

const loggerMethods = ['debug', 'info', 'warn', 'error'] as const;

type OptionChecks = { [Name in keyof Required<StartBridgeOptions>]: (value: unknown) => unknown };

/**
 * The check of every option startBridge knows; a key not listed here is refused. Each returns
 * the value to keep: for an object or a list, a copy read once from its own properties.
 */
const optionChecks = {
  executable: (value) => nonEmptyString('executable', value),
  args: (value) => arrayOf('args', value, stringValue),
  libraryDir: (value) => nonEmptyString('libraryDir', value),
  cwd: (value) => stringValue('cwd', value),
  env: (value) => stringRecord('env', value),
  inheritEnv: (value) => booleanValue('inheritEnv', value),
  fetch: (value) => functionValue('fetch', value) as FetchLike,
  logger: checkedLogger,
  downloadDirs: (value) => arrayOf('downloadDirs', value, nonEmptyString).map((dir) => path.resolve(dir)),
  timeouts: checkedTimeouts,
  downloadProgressIntervalMs: checkedInterval,
  outputTailBytes: (value) => wholeNumber('outputTailBytes', value),
  maxHttpBodyBytes: (value) => wholeNumber('maxHttpBodyBytes', value),
  maxDownloadBytes: (value) => wholeNumber('maxDownloadBytes', value),
  crossOriginRedirects: (value) => booleanValue('crossOriginRedirects', value),
  allowedUrlSchemes: (value) => arrayOf('allowedUrlSchemes', value, urlScheme).map((scheme) => scheme.toLowerCase()),
  maxConcurrentHttpRequests: (value) => wholeNumber('maxConcurrentHttpRequests', value, 1),
  maxConcurrentDownloads: (value) => wholeNumber('maxConcurrentDownloads', value, 1),
  httpBodyBudgetBytes: (value) => wholeNumber('httpBodyBudgetBytes', value, 1),
  signal: checkedSignal,
  restart: checkedRestart,
  hangTimeoutMs: (value) => timeLimit('hangTimeoutMs', value),
} satisfies OptionChecks;

type Checked = { [Name in keyof typeof optionChecks]?: ReturnType<(typeof optionChecks)[Name]> };

/**
 * Checks every option, throwing a TypeError that names the first wrong one (an unknown key
 * among them), and fills in the defaults. Runs before anything is started. Reads only the own
 * properties of the options and of the objects and arrays in them, each once: the result is a
 * snapshot that neither a prototype, a getter read again nor a later change reaches. The options
 * and the objects in them (but the logger) must be plain objects, whose options are all own
 * properties.
 */
export function resolveOptions(options: StartBridgeOptions): ResolvedOptions {
  const given = ownProperties(plainObject('options', options));
  onlyKnownKeys(given, Object.keys(optionChecks));
  const checked: Checked = Object.create(null);
  for (const [name, check] of Object.entries(optionChecks)) {
    const value = given[name];
    if (value !== undefined) (checked as Record<string, unknown>)[name] = (check as (value: unknown) => unknown)(value);
  }
  return {
    executable: checked.executable,
    libraryDir: checked.libraryDir,
    args: checked.args ?? [],
    cwd: checked.cwd,
    env: checked.env,
    inheritEnv: checked.inheritEnv,
    signal: checked.signal,
    fetch: checked.fetch ?? ((input, init) => fetch(input, init)),
    logger: checked.logger ?? {},
    downloadDirs: checked.downloadDirs ?? [],
    bridgeCwd: path.resolve(checked.cwd ?? '.'),
    timeouts: checked.timeouts ?? { ...defaultTimeouts },
    downloadProgressIntervalMs: checked.downloadProgressIntervalMs ?? 100,
    outputTailBytes: checked.outputTailBytes ?? 8192,
    maxHttpBodyBytes: checked.maxHttpBodyBytes ?? 64 * 1024 * 1024,
    maxDownloadBytes: checked.maxDownloadBytes ?? 8 * 1024 ** 3,
    crossOriginRedirects: checked.crossOriginRedirects ?? true,
    allowedUrlSchemes: checked.allowedUrlSchemes ?? ['http:', 'https:'],
    maxConcurrentHttpRequests: checked.maxConcurrentHttpRequests ?? 8,
    maxConcurrentDownloads: checked.maxConcurrentDownloads ?? 4,
    httpBodyBudgetBytes: checked.httpBodyBudgetBytes ?? 64 * 1024 * 1024,
    restart: checked.restart,
    hangTimeoutMs: checked.hangTimeoutMs ?? Infinity,
  };
}

function checkedRestart(value: unknown): Required<RestartPolicy> {
  const given = ownProperties(plainObject('restart', value));
  onlyKnownKeys(given, ['maxRestarts', 'withinMs', 'pauseMs', 'maxPauseMs', 'healthyRunMs'], 'restart.');
  return {
    maxRestarts: wholeNumber('restart.maxRestarts', given.maxRestarts),
    withinMs: timeLimit('restart.withinMs', given.withinMs),
    ...checkedRestartPause(given),
  };
}

function checkedTimeouts(value: unknown): BridgeTimeouts {
  const given = ownProperties(plainObject('timeouts', value));
  const names = Object.keys(defaultTimeouts) as (keyof BridgeTimeouts)[];
  onlyKnownKeys(given, names, 'timeouts.');
  const timeouts = { ...defaultTimeouts };
  for (const name of names) {
    if (given[name] !== undefined) timeouts[name] = timeLimit(`timeouts.${name}`, given[name]);
  }
  return timeouts;
}

function checkedInterval(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) {
    throw new TypeError(`downloadProgressIntervalMs must be a finite number from 0 up, not ${describeValue(value)}`);
  }
  return value;
}

/**
 * The logger's methods, each found once: its own or its class's, none that only Object.prototype
 * has. A function (console.log, say) is refused: the package calls the logger's methods.
 */
function checkedLogger(value: unknown): Logger {
  if (!isObject(value)) {
    throw new TypeError(`logger must be an object with optional debug, info, warn and error methods, not ${describeValue(value)}`);
  }
  const snapshot: Logger = Object.create(null);
  for (const level of loggerMethods) {
    const method = ownMember(value, level);
    if (method === undefined) continue;
    functionValue(`logger.${level}`, method);
    const log = method as (message: string) => void;
    snapshot[level] = (message: string) => void log.call(value, message);
  }
  return snapshot;
}

function checkedSignal(value: unknown): AbortSignal {
  if (!(value instanceof AbortSignal)) throw new TypeError(`signal must be an AbortSignal, not ${describeValue(value)}`);
  return value;
}
