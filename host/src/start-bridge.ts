import { spawn, type ChildProcess } from 'node:child_process';
import { createServer, type Server, type Socket } from 'node:net';
import { MorvaneBridge } from './bridge';
import { BridgeProcess, type LaunchedBridge } from './process/bridge-process';
import { locateBridge, type BridgeLocation } from './process/bridge-location';
import { BridgeExitError, BridgeVersionError, MorvaneBridgeError } from './errors';
import { guardUntilExit, type ExitGuard } from './process/exit-guard';
import { logTo } from './logger';
import { childEnvironment } from './process/child-environment';
import { resolveOptions, type ResolvedOptions, type StartBridgeOptions } from './wire/options';
import { OutputTail } from './process/output-tail';
import { HelloGate } from './process/hello-gate';
import { helloPrefix, newPipeSecret, secretOnStdinVariable } from './process/pipe-handshake';
import { packageVersion } from './package-version';
import { redactSecret } from './process/secret-redaction';
import { limitTimer } from './wire/time-limits';
import { removeStaleFiles } from './services/stale-partials';
import { endedBeforeHello, spawnFailure } from './process/start-failure';
import { createPipeLocation, removePipeLocation, type PipeLocation } from './process/pipe-location';

/**
 * Starts the bridge: makes a private pipe, starts the executable with the pipe's path in
 * MORVANE_PIPE and a fresh secret on its standard input, and accepts the one connection whose
 * first line presents that secret. Rejects when an option is wrong (a TypeError, before anything
 * starts), when the bridge cannot be started, exits, or does not connect in time, and when
 * `options.signal` aborts first. Once it has resolved, the signal has no further effect.
 */
export async function startBridge(options: StartBridgeOptions): Promise<MorvaneBridge> {
  const resolved = resolveOptions(options);
  const signal = resolved.signal;
  signal?.throwIfAborted();
  const located: ResolvedOptions & BridgeLocation = { ...resolved, ...(await locateBridge(resolved)) };
  await removeStaleFiles(resolved.downloadDirs, resolved.logger);
  const launch = (abort?: AbortSignal) => launchBridge(located, abort);
  return MorvaneBridge.create(await launch(signal), resolved, launch);
}

/**
 * Makes a private pipe, starts the executable with the pipe's path and a fresh secret, and
 * accepts the connection that presents it. Called again for every restart. An abort kills the
 * process and rejects with the signal's reason once the process has ended.
 */
async function launchBridge(resolved: ResolvedOptions & BridgeLocation, signal?: AbortSignal): Promise<LaunchedBridge> {
  signal?.throwIfAborted();
  const location = await createPipeLocation();
  const server = createServer();
  try {
    signal?.throwIfAborted();
    await listen(server, location.path);
  } catch (error) {
    await closeAndRemove(server, location);
    if (signal?.aborted) throw signal.reason;
    throw new MorvaneBridgeError(`cannot listen on ${location.path}`, { cause: error });
  }

  const secret = newPipeSecret();
  // The child may print what it was given: the secret never leaves the package in its output.
  const redact = (text: string) => redactSecret(text, secret);
  const output = new OutputTail(resolved.outputTailBytes, redact);
  let bridgeProcess: BridgeProcess | undefined;
  let guard: ExitGuard | undefined;
  try {
    signal?.throwIfAborted();
    const child = spawn(resolved.executable, resolved.args, {
      cwd: resolved.cwd,
      env: childEnvironment(resolved, { MORVANE_PIPE: location.path, [secretOnStdinVariable]: '1' }),
      stdio: ['pipe', 'pipe', 'pipe'],
      windowsHide: true,
    });
    // The secret goes where no other process of another user can look: the first line of the
    // child's standard input, which then ends. A child that never reads it may close it early.
    child.stdin!.on('error', () => undefined);
    child.stdin!.end(`${secret}\n`);
    bridgeProcess = new BridgeProcess(child, output);
    const folder = location.folder;
    guard = guardUntilExit(child, () => (folder === undefined ? [] : [folder]));
    child.on('error', (error) => logTo(resolved.logger, 'warn', `bridge process: ${error.message}`));
    for (const stream of [child.stdout!, child.stderr!]) {
      stream.on('data', (chunk: Buffer) => {
        output.append(chunk);
        logTo(resolved.logger, 'debug', `bridge output: ${redact(chunk.toString('utf8')).trimEnd()}`);
      });
    }
    const socket = await acceptBridge(server, child, bridgeProcess, {
      hello: helloPrefix(secret),
      executable: resolved.executable,
      timeoutMs: resolved.timeouts.connectMs,
      signal,
    });
    await closeAndRemove(server, location);
    return { process: bridgeProcess, socket, guard };
  } catch (error) {
    if (bridgeProcess !== undefined && !bridgeProcess.hasExited) {
      bridgeProcess.kill();
      // An abandoned start leaves no process behind once it has rejected.
      if (signal?.aborted) await bridgeProcess.ended;
    }
    await closeAndRemove(server, location);
    guard?.release();
    throw error;
  }
}

async function closeAndRemove(server: Server, location: PipeLocation): Promise<void> {
  if (server.listening) server.close();
  await removePipeLocation(location);
}

function listen(server: Server, path: string): Promise<void> {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(path, () => {
      server.off('error', reject);
      resolve();
    });
  });
}

interface AcceptOptions {
  /** The start of the line the child must send first, up to its secret (helloPrefix). */
  hello: Buffer;
  executable: string;
  timeoutMs: number;
  signal?: AbortSignal;
}

/**
 * Waits for the child's connection: the first one to present the hello line. Any process may
 * connect to the pipe, so every connection is heard out, briefly and a bounded number at a time
 * (process/hello-gate.ts), and none is written to before its hello has matched; once one has, every
 * other is closed. The accepted socket is paused, so nothing is read until the caller has had a
 * chance to add its listeners. A hello of another version than this package's rejects with a
 * BridgeVersionError.
 */
function acceptBridge(server: Server, child: ChildProcess, bridgeProcess: BridgeProcess, options: AcceptOptions): Promise<Socket> {
  const { hello, executable, timeoutMs, signal } = options;
  return new Promise((resolve, reject) => {
    const gate = new HelloGate(hello, (socket, heard) => {
      settle();
      server.close();
      if (heard.version === packageVersion) return resolve(socket);
      socket.destroy();
      reject(new BridgeVersionError(heard.version, packageVersion, executable));
    });
    const settle = () => {
      gate.close();
      clearTimeout(timer);
      child.off('error', onSpawnError);
      child.off('exit', onExit);
      signal?.removeEventListener('abort', onAbort);
    };
    // On Windows each connection holds an instance of the pipe until it is closed, and Node
    // makes a new one as it accepts: accepting and closing impostors keeps instances free.
    let connected = false;
    server.on('connection', (socket) => {
      connected = true;
      gate.admit(socket);
    });
    server.on('error', (error) => {
      settle();
      reject(new MorvaneBridgeError('the pipe failed before the bridge connected', { cause: error }));
    });
    const onSpawnError = (error: Error) => {
      settle();
      reject(spawnFailure(executable, error));
    };
    const onExit = () => {
      settle();
      const story = endedBeforeHello(connected);
      void bridgeProcess.ended.then((info) => reject(new BridgeExitError(info, 'starting the bridge', { story })));
    };
    const onAbort = () => {
      settle();
      reject(signal!.reason);
    };
    const timer = limitTimer(timeoutMs, () => {
      settle();
      reject(new MorvaneBridgeError(`the bridge did not connect within ${timeoutMs} ms`));
    });
    child.once('error', onSpawnError);
    child.once('exit', onExit);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}
