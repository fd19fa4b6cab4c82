// A start that cannot work says what to do: a package bundled away from its bridges, a bridge
// left inside app.asar, a program for another system, a file the system will not run, a library
// folder the loader would split, a bridge that never presented its hello.
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe } from 'node:test';
import { BridgeExitError, MorvaneBridgeError, startBridge } from '../src';
import { bundledBridge, locateBridge } from '../src/process/bridge-location';
import { test } from './timed-test';

let folder: string;
before(async () => {
  folder = await mkdtemp(join(tmpdir(), 'morvane-advice-'));
});
after(() => rm(folder, { recursive: true, force: true }));

/** Writes a file with these first bytes, and its folders. */
async function fileWith(path: string, content: string | Buffer, mode = 0o755): Promise<string> {
  await mkdir(join(path, '..'), { recursive: true });
  await writeFile(path, content, { mode });
  return path;
}

function failure(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(() => assert.fail('resolved'), (error: unknown) => error);
}

describe("where the package's bridge is not", () => {
  test('a package bundled into another file says so, and how to keep it external or name the bridge', async () => {
    const bin = join(folder, 'bundled', 'bin');
    await fileWith(join(bin, 'linux-x64', 'morvane-bridge'), '');
    const error = await failure(bundledBridge('linux', 'x64', bin, false));
    assert.ok(error instanceof MorvaneBridgeError, String(error));
    assert.match(error.message, /^startBridge\(\) was given no executable, and @morvane\/bridge-host was bundled into .+, so the bridges it ships/);
    for (const advice of ['esbuild --external:@morvane/bridge-host', 'webpack externals', 'externalizeDepsPlugin', 'extraResources', 'executable option']) {
      assert.ok(error.message.includes(advice), `no "${advice}" in: ${error.message}`);
    }
  });

  test('a bridge left inside app.asar says to unpack it, with the setting', async () => {
    const packed = join(folder, 'packed', 'resources', 'app.asar', 'node_modules', 'p', 'bin');
    await fileWith(join(packed, 'linux-x64', 'morvane-bridge'), '');
    const error = await failure(bundledBridge('linux', 'x64', packed, true));
    assert.ok(error instanceof MorvaneBridgeError, String(error));
    assert.match(error.message, /app\.asar[\\/]node_modules[\\/]p[\\/]bin[\\/]linux-x64[\\/]morvane-bridge is inside the app's archive/);
    assert.match(error.message, /not unpacked at .*app\.asar\.unpacked.*"asarUnpack": \["node_modules\/@morvane\/bridge-host\/bin\/\*\*"\]/);
  });

  test('a given executable under app.asar is taken from app.asar.unpacked, as libraryDir is', async () => {
    const resources = join(folder, 'given', 'resources');
    const located = await locateBridge({ executable: join(resources, 'app.asar', 'bridge', 'morvane-bridge'), libraryDir: join(resources, 'app.asar', 'bridge') }, 'linux', 'x64', folder, true).catch(
      (error: unknown) => error,
    );
    // The library is not there: the error names the unpacked folder, and so does the executable.
    assert.ok(located instanceof MorvaneBridgeError && located.message.includes(join(resources, 'app.asar.unpacked', 'bridge')), String(located));
    await fileWith(join(resources, 'app.asar.unpacked', 'bridge', 'libMorvaneSdk.so'), '');
    const found = await locateBridge({ executable: join(resources, 'app.asar', 'bridge', 'morvane-bridge'), libraryDir: join(resources, 'app.asar', 'bridge') }, 'linux', 'x64', folder, true);
    assert.equal(found.executable, join(resources, 'app.asar.unpacked', 'bridge', 'morvane-bridge'));
    const alone = await locateBridge({ executable: join(resources, 'app.asar', 'bridge', 'morvane-bridge') }, 'linux', 'x64', folder, true);
    assert.equal(alone.executable, join(resources, 'app.asar.unpacked', 'bridge', 'morvane-bridge'));
  });
});

describe('a program for another system', () => {
  const windowsProgram = Buffer.concat([Buffer.from('MZ'), Buffer.alloc(62)]);
  const linuxProgram = Buffer.concat([Buffer.from('\x7fELF', 'latin1'), Buffer.alloc(60)]);
  const cases: [NodeJS.Platform, Buffer, RegExp][] = [
    ['linux', windowsProgram, /morvane-bridge\.exe is a Windows program, which cannot run on linux: the package's own bridge for linux-x64 is .*[\\/]bin[\\/]linux-x64[\\/]morvane-bridge: leave out the executable option/],
    ['win32', linuxProgram, /morvane-bridge is a Linux program, which cannot run on win32: the package's own bridge for win32-x64 is .*bin[\\/]win32-x64[\\/]morvane-bridge\.exe/],
  ];
  test('is refused before it starts, naming what it is and the bridge for this system', async () => {
    for (const [platform, content, message] of cases) {
      const executable = await fileWith(join(folder, 'foreign', platform, platform === 'linux' ? 'morvane-bridge.exe' : 'morvane-bridge'), content);
      const error = await failure(locateBridge({ executable }, platform, 'x64', join(folder, 'package', 'bin'), true));
      assert.ok(error instanceof MorvaneBridgeError, `${platform}: ${String(error)}`);
      assert.match(error.message, message, platform);
      // Bundled, the package names its bridge as it sits in the package.
      const bundled = await failure(locateBridge({ executable }, platform, 'x64', join(folder, 'package', 'bin'), false));
      assert.match((bundled as Error).message, /own bridge for \w+-x64 is bin\/\w+-x64\/morvane-bridge(\.exe)? in @morvane\/bridge-host/, platform);
    }
    // A program of this system, and a script, are left to start.
    const native = await locateBridge({ executable: process.execPath }, process.platform, process.arch, folder, true);
    assert.equal(native.executable, process.execPath);
  });

  test('startBridge refuses it on this system, and starts nothing', async () => {
    const [content, kind] = process.platform === 'win32' ? [linuxProgram, 'Linux'] : [windowsProgram, 'Windows'];
    const executable = await fileWith(join(folder, 'foreign', 'here', 'morvane-bridge-other'), content);
    const error = await failure(startBridge({ executable }));
    assert.ok(error instanceof MorvaneBridgeError && error.message.includes(`is a ${kind} program`), String(error));
  });
});

describe('a file the system will not run', { skip: process.platform === 'win32' && 'Windows has no execute permission bits' }, () => {
  test('names the file and both causes: a lost execute permission, a noexec mount', async () => {
    const executable = await fileWith(join(folder, 'no-exec', 'morvane-bridge'), '#!/bin/sh\nexit 0\n', 0o644);
    await chmod(executable, 0o644);
    const error = await failure(startBridge({ executable }));
    assert.ok(error instanceof MorvaneBridgeError, String(error));
    assert.match(error.message, /^cannot start .*no-exec\/morvane-bridge: .*EACCES.*: the system refused to run it/);
    assert.match(error.message, /lacks its execute permission .*chmod \+x .*no-exec\/morvane-bridge/);
    assert.match(error.message, /mounted noexec/);
  });
});

// The split happens in the loader of the machine the package runs on: a Windows host never hands
// such a folder to one.
const onlyOnLinuxLoader = process.platform === 'win32' ? 'LD_LIBRARY_PATH is split by a Linux loader' : false;

describe('a library folder the loader would split', () => {
  test("libraryDir holding ':' or ';' is a TypeError on Linux, even where the library is found", { skip: onlyOnLinuxLoader }, async () => {
    for (const name of ['maker:evil', 'maker;evil']) {
      const libraryDir = join(folder, 'split', name);
      await fileWith(join(libraryDir, 'libMorvaneSdk.so'), '');
      const error = await failure(locateBridge({ executable: '/opt/app/morvane-bridge', libraryDir }, 'linux', 'x64', folder, true));
      assert.ok(error instanceof TypeError, `${name}: ${String(error)}`);
      assert.match(error.message, /^libraryDir must not contain ':' or ';' \(.*\): .*LD_LIBRARY_PATH, which the loader splits/, name);
    }
  });

  test("the package's own bridge in a folder holding ':' says to name another folder", { skip: onlyOnLinuxLoader }, async () => {
    const bin = join(folder, 'app:store', 'bin');
    await fileWith(join(bin, 'linux-x64', 'morvane-bridge'), '');
    await fileWith(join(bin, 'linux-x64', 'libMorvaneSdk.so'), '');
    const error = await failure(locateBridge({}, 'linux', 'x64', bin, true));
    assert.ok(error instanceof MorvaneBridgeError, String(error));
    assert.match(error.message, /the bridge's folder .*app:store.* contains ':' or ';'.*libraryDir option/);
  });
});

describe('a bridge that ends before its hello', () => {
  // Standard input is read to its end first, as a library's start-up code that reads it would:
  // the secret is gone, and the bridge connects with nothing to present.
  const secretTaken = `
    require('node:fs').readFileSync(0);
    const pipe = require('node:net').connect(process.env.MORVANE_PIPE);
    pipe.on('close', () => process.exit(109));
    pipe.on('error', () => undefined);`;
  const cases: [string, string, RegExp][] = [
    ['connected without a hello', secretTaken, /the bridge ended with exit code 109 ERROR_BROKEN_PIPE and no hello with the secret came: connections came on the pipe but presented none\. .*standard input, and a driver library whose start-up code reads standard input takes it first/],
    ['ended before it connected', 'process.exit(1)', /the bridge ended with exit code 1 \S* ?before it connected to the pipe: no hello came/],
  ];
  test('says that no hello came, and why a connection may have come without one', { timeout: 120_000 }, async () => {
    for (const [name, script, message] of cases) {
      const error = await failure(startBridge({ executable: process.execPath, args: ['-e', script] }));
      assert.ok(error instanceof BridgeExitError, `${name}: ${String(error)}`);
      assert.match(error.message, message, name);
    }
  });
});
