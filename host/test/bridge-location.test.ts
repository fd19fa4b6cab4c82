// Which bridge starts when no executable is given, out of an Electron archive, and where the
// driver library must be before anything starts.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe } from 'node:test';
import { test } from './timed-test';
import { MorvaneBridgeError, startBridge } from '../src';
import { bundledBridge, locateBridge, outOfAsar } from '../src/process/bridge-location';
import { fakeBridgePath } from './helpers';

let folder: string;
before(async () => {
  folder = await mkdtemp(join(tmpdir(), 'morvane-location-'));
});
after(async () => {
  await rm(folder, { recursive: true, force: true });
});

/** A package's bin folder holding bridges (empty files) for the given platforms. */
async function binFolder(under: string, platforms: string[]): Promise<string> {
  const bin = join(folder, under, 'bin');
  await mkdir(bin, { recursive: true });
  for (const platform of platforms) {
    await mkdir(join(bin, platform), { recursive: true });
    await writeFile(join(bin, platform, platform.startsWith('win32') ? 'morvane-bridge.exe' : 'morvane-bridge'), '');
  }
  return bin;
}

describe('the bridge the package ships', () => {
  test('a path inside an app.asar archive becomes the same path in app.asar.unpacked', () => {
    const cases: [string, string][] = [
      ['/opt/App/resources/app.asar/node_modules/p/bin', '/opt/App/resources/app.asar.unpacked/node_modules/p/bin'],
      ['C:\\App\\resources\\app.asar\\node_modules\\p\\bin', 'C:\\App\\resources\\app.asar.unpacked\\node_modules\\p\\bin'],
      ['/opt/App/resources/app.asar', '/opt/App/resources/app.asar.unpacked'],
      ['/opt/App/resources/app.asar.unpacked/bin', '/opt/App/resources/app.asar.unpacked/bin'],
      ['/opt/my-app.asar/bin', '/opt/my-app.asar/bin'],
      ['/opt/app.asarx/bin', '/opt/app.asarx/bin'],
    ];
    for (const [given, expected] of cases) assert.equal(outOfAsar(given), expected, given);
  });

  test("is the one of this platform and architecture, taken out of the archive", async () => {
    const plain = await binFolder('plain', ['linux-x64', 'win32-x64']);
    assert.equal(await bundledBridge('linux', 'x64', plain), join(plain, 'linux-x64', 'morvane-bridge'));
    assert.equal(await bundledBridge('win32', 'x64', plain), join(plain, 'win32-x64', 'morvane-bridge.exe'));
    // A packaged app: the package inside app.asar, its bridges unpacked beside it.
    const unpacked = await binFolder('app/resources/app.asar.unpacked/node_modules/p', ['linux-x64']);
    const packed = join(folder, 'app/resources/app.asar/node_modules/p/bin');
    assert.equal(await bundledBridge('linux', 'x64', packed), join(unpacked, 'linux-x64', 'morvane-bridge'));
  });

  test('a platform it has none for is an error listing those it has and how to give one', async () => {
    const plain = await binFolder('listed', ['win32-x64', 'linux-x64']);
    const cases: [string, string, string, RegExp][] = [
      ['darwin', 'arm64', plain, /no bridge for darwin-arm64: it has linux-x64, win32-x64 in .*listed/],
      ['linux', 'arm64', plain, /no bridge for linux-arm64: it has linux-x64, win32-x64/],
      ['linux', 'x64', join(folder, 'nothing-here'), /no bridge for linux-x64: it has none/],
    ];
    for (const [platform, arch, bin, message] of cases) {
      const error = await bundledBridge(platform as NodeJS.Platform, arch, bin).catch((e: unknown) => e);
      assert.ok(error instanceof MorvaneBridgeError, String(error));
      assert.match(error.message, message);
      assert.match(error.message, /give its path as the executable option/);
    }
  });
});

describe('the driver library', () => {
  test('must be in the folder the bridge will load it from, which the error names', async () => {
    const bin = await binFolder('library', ['linux-x64', 'win32-x64']);
    const other = join(folder, 'maker');
    await mkdir(other, { recursive: true });
    const cases: [string, NodeJS.Platform, { libraryDir?: string }, RegExp][] = [
      ['linux, beside the bridge', 'linux', {}, /libMorvaneSdk\.so is not in .*library[\\/]bin[\\/]linux-x64: .*libraryDir option/],
      ['windows, beside the bridge', 'win32', {}, /MorvaneSdk\.dll is not in .*library[\\/]bin[\\/]win32-x64/],
      ['linux, a folder named', 'linux', { libraryDir: other }, /libMorvaneSdk\.so is not in .*maker: put the maker's library there$/],
    ];
    for (const [name, platform, choice, message] of cases) {
      const error = await locateBridge(choice, platform, 'x64', bin).catch((e: unknown) => e);
      assert.ok(error instanceof MorvaneBridgeError, `${name}: ${String(error)}`);
      assert.match(error.message, message, name);
    }
  });

  test('found, it is looked for first in its folder on Linux; on Windows only beside the bridge', async () => {
    const bin = await binFolder('found', ['linux-x64', 'win32-x64']);
    const maker = join(folder, 'found-maker');
    await mkdir(maker, { recursive: true });
    await writeFile(join(maker, 'libMorvaneSdk.so'), '');
    await writeFile(join(bin, 'linux-x64', 'libMorvaneSdk.so'), '');
    await writeFile(join(bin, 'win32-x64', 'MorvaneSdk.dll'), '');

    const beside = await locateBridge({ inheritEnv: false }, 'linux', 'x64', bin);
    assert.deepEqual(beside, { executable: join(bin, 'linux-x64', 'morvane-bridge'), env: { LD_LIBRARY_PATH: join(bin, 'linux-x64') } });
    const named = await locateBridge({ libraryDir: maker, env: { LD_LIBRARY_PATH: '/usr/local/lib', A: '1' } }, 'linux', 'x64', bin);
    assert.deepEqual(named.env, { A: '1', LD_LIBRARY_PATH: `${maker}:/usr/local/lib` });

    const windows = await locateBridge({}, 'win32', 'x64', bin);
    assert.equal(windows.executable, join(bin, 'win32-x64', 'morvane-bridge.exe'));
    await assert.rejects(locateBridge({ libraryDir: maker }, 'win32', 'x64', bin), (error: unknown) => {
      assert.ok(error instanceof TypeError && /^libraryDir must be the bridge's own folder on Windows/.test(error.message), String(error));
      return true;
    });
  });

  test('a given executable without libraryDir starts as it is, unchecked', async () => {
    const given = { executable: '/anywhere/morvane-bridge', env: { A: '1' } };
    assert.deepEqual(await locateBridge(given, 'linux', 'x64', join(folder, 'none')), given);
  });

  test('missing, startBridge fails before any process starts', async () => {
    const report = join(folder, 'report.json');
    // On Windows the library's folder is the bridge's (here Node's, which holds no library).
    const libraryDir = process.platform === 'win32' ? dirname(process.execPath) : join(folder, 'no-library-here');
    const error = await startBridge({
      executable: process.execPath,
      args: [fakeBridgePath],
      libraryDir,
      env: { FAKE_BRIDGE_SCRIPT: '{}', FAKE_BRIDGE_REPORT: report },
    }).catch((e: unknown) => e);
    assert.ok(error instanceof MorvaneBridgeError && error.message.includes(`is not in ${libraryDir}`), String(error));
    assert.equal(existsSync(report), false, 'the bridge was started');
  });
});
