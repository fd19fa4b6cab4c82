import { once } from 'node:events';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { connect, createServer as createNetServer, type AddressInfo, type Server as NetServer, type Socket } from 'node:net';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after } from 'node:test';
import { startBridge, type InitOptions, type MorvaneBridge } from '../src';
import type { BridgeEvents } from '../src/bridge';
import type { StartBridgeOptions } from '../src/wire/options';
import type { FakeScript } from './fixtures/fake-bridge';

export const fakeBridgePath = join(__dirname, 'fixtures', 'fake-bridge.js');

/** The real bridge: MORVANE_BRIDGE, or build/bin/morvane-bridge of this repository. */
export const realBridgePath =
  process.env.MORVANE_BRIDGE ??
  resolve(__dirname, '..', '..', '..', 'build', 'bin', process.platform === 'win32' ? 'morvane-bridge.exe' : 'morvane-bridge');
/** Why the suites of the real bridge are skipped, or false when it is there. */
export const realBridgeSkip = existsSync(realBridgePath)
  ? false
  : `no bridge at ${realBridgePath}; build it with CMake or point MORVANE_BRIDGE at one`;

const started = new Set<MorvaneBridge>();
const servers = new Set<Server | NetServer>();
const sockets = new Set<Socket>();
// A failed test must not leave a bridge, a server or a socket open, or the test process never
// ends: a test that fails, or runs out of time, may never reach its own cleanup. The bridges,
// servers and sockets made here are closed at the end of the file, and every fixture process
// started any other way (directly with startBridge, or by a host process a test runs) ends itself
// once the lease file is gone (fixtures/test-lease.ts).
const leaseFolder = mkdtempSync(join(tmpdir(), 'test-lease-'));
process.env.MORVANE_TEST_LEASE = join(leaseFolder, 'lease');
writeFileSync(process.env.MORVANE_TEST_LEASE, '');
after(async () => {
  for (const socket of sockets) socket.destroy();
  for (const server of servers) {
    if ('closeAllConnections' in server) server.closeAllConnections();
    server.close();
  }
  await Promise.all([...started].map((bridge) => bridge.close()));
  rmSync(leaseFolder, { recursive: true, force: true });
});

/**
 * Starts the scripted stand-in for the bridge through the package. Its start, its answers and
 * its exit after close() are waited for as long as any wait of the suite: a request made while a
 * restart starts the next process waits for that start too.
 */
export async function startFakeBridge(
  script: FakeScript,
  options: Partial<StartBridgeOptions> = {},
): Promise<MorvaneBridge> {
  const bridge = await startBridge({
    executable: process.execPath,
    args: [fakeBridgePath],
    ...options,
    env: { FAKE_BRIDGE_SCRIPT: JSON.stringify(script), ...options.env },
    timeouts: { connectMs: waitBoundMs, requestMs: waitBoundMs, closeMs: waitBoundMs, ...options.timeouts },
  });
  started.add(bridge);
  return bridge;
}

/**
 * How long a test waits for what must come (a file, a process's end, a line, an event): generous,
 * for it only ends the wait of a test that has failed, and never what a test measures. The
 * longest single wait of the suite (a real bridge's update to its end) takes seconds here, a
 * process start under Wine beside busy cores as long; this leaves room for a machine four times
 * slower and busier still.
 */
export const waitBoundMs = 60_000;

/** Resolves with the arguments of the first event that passes the test. */
export function nextEvent<E extends keyof BridgeEvents>(
  bridge: MorvaneBridge,
  event: E,
  test: (...args: BridgeEvents[E]) => boolean = () => true,
  timeoutMs = waitBoundMs,
): Promise<BridgeEvents[E]> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      bridge.off(event, listener as never);
      reject(new Error(`no "${event}" event within ${timeoutMs} ms`));
    }, timeoutMs);
    const listener = (...args: BridgeEvents[E]) => {
      if (!test(...args)) return;
      clearTimeout(timer);
      bridge.off(event, listener as never);
      resolve(args);
    };
    // Node's typings resolve a listener's type only for a known event, not for a generic one.
    bridge.on(event, listener as never);
  });
}

/** Collects the arguments of every emitted event of one kind. */
export function collect<E extends keyof BridgeEvents>(
  bridge: MorvaneBridge,
  event: E,
): BridgeEvents[E][] {
  const seen: BridgeEvents[E][] = [];
  bridge.on(event, ((...args: BridgeEvents[E]) => seen.push(args)) as never);
  return seen;
}

export type Handler = (request: IncomingMessage, response: ServerResponse) => void;

/** A local HTTP server on 127.0.0.1 with its base URL. */
export async function startHttpServer(handler: Handler): Promise<{ server: Server; url: string }> {
  const server = createServer(handler);
  servers.add(server);
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address() as AddressInfo;
  return { server, url: `http://127.0.0.1:${port}` };
}

export async function stopHttpServer(server: Server): Promise<void> {
  servers.delete(server);
  server.closeAllConnections();
  await new Promise<void>((resolve) => server.close(() => resolve()));
}

/** An unused local port: connecting to it is refused. */
export async function refusedUrl(): Promise<string> {
  const { server, url } = await startHttpServer(() => undefined);
  await stopHttpServer(server);
  return url;
}

export function readBody(request: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', reject);
  });
}

export function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Whether a process of that id runs (and this one may signal it). */
export function isRunning(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Polls until the check passes; fails saying what did not happen (`what`) once the time is up. */
export async function eventually(
  check: () => boolean | Promise<boolean>,
  what: string | (() => string) = 'the condition was not met',
  timeoutMs = waitBoundMs,
) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`${typeof what === 'string' ? what : what()} within ${timeoutMs} ms`);
    await delay(20);
  }
}

/**
 * The promise's outcome, or a failure that says what did not happen (`what`, or what it returns
 * at that moment) once `ms` have passed.
 */
export function within<T>(promise: Promise<T>, what: string | (() => string), ms = waitBoundMs): Promise<T> {
  let timer: NodeJS.Timeout;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${typeof what === 'string' ? what : what()} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** A connected pair of sockets over loopback: `near` plays the host's end, `far` the bridge's. */
export async function socketPair(): Promise<{ server: NetServer; near: Socket; far: Socket }> {
  const server = createNetServer();
  servers.add(server);
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const accepted = once(server, 'connection');
  const near = connect((server.address() as AddressInfo).port, '127.0.0.1');
  sockets.add(near);
  const [far] = (await accepted) as [Socket];
  sockets.add(far);
  await once(near, 'connect');
  return { server, near, far };
}

/** The init of a session against the simulated library's catalogue, its folders under `folder`. */
export function simulatorInit(appName: string, catalogueUrl: string, folder: string): InitOptions {
  return {
    appName,
    appId: appName.replace(/ /g, '-'),
    deviceId: 'test-machine',
    clientVersion: '1.0.0',
    oversea: false,
    sdkConfigUrl: catalogueUrl,
    configDir: join(folder, 'config'),
    tempDir: join(folder, 'temp'),
    logMode: ['error', 'warning'],
  };
}
