// The package in a main process bundled with its dependencies (esbuild --bundle --platform=node,
// as webpack and vite do it too): bundled with an executable it works wherever the bundle lies,
// bundled without one it says it was bundled and what to do, and kept external it starts the
// bridge of its bin folder. The version the bridge must state is compiled into the code.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { cp, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe } from 'node:test';
import { promisify } from 'node:util';
import type { BuildOptions } from 'esbuild';
import { packageVersion } from '../src/package-version';
import { fakeBridgePath } from './helpers';
import { test } from './timed-test';

const run = promisify(execFile);
const packageRoot = resolve(__dirname, '..', '..');

test("the version compiled into the package is package.json's", async () => {
  const { version } = JSON.parse(await readFile(join(packageRoot, 'package.json'), 'utf8')) as { version: string };
  assert.equal(packageVersion, version);
});

// What an app's main process does: start the bridge, ask it something, close it.
const mainScript = `
const { startBridge } = require('@morvane/bridge-host');
(async () => {
  const options = process.env.FAKE_BRIDGE ? { executable: process.execPath, args: [process.env.FAKE_BRIDGE] } : {};
  const bridge = await startBridge(options);
  const version = await bridge.getSdkVersion({ timeoutMs: 30000 });
  await bridge.close();
  console.log(JSON.stringify({ version }));
})().catch((error) => {
  console.log(JSON.stringify({ error: error.name, message: error.message }));
  process.exitCode = 1;
});
`;

describe('a bundled main process', { skip: process.platform === 'win32' && "the package's stand-in bridge here is a shell script" }, () => {
  let work: string;
  /** The bundle with the package inside, beside an app's package.json of another version. */
  let inApp: string;
  /** The same bundle copied where no package.json is near. */
  let alone: string;
  /** The bundle with the package kept external: it runs from node_modules. */
  let external: string;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'bundling-test-'));
    const app = join(work, 'app');
    const installed = join(app, 'node_modules', '@morvane', 'bridge-host');
    await mkdir(installed, { recursive: true });
    await cp(join(packageRoot, 'package.json'), join(installed, 'package.json'));
    await cp(join(packageRoot, 'dist', 'src'), join(installed, 'dist', 'src'), { recursive: true });
    // The package's own bridge: the scripted stand-in, with a library file beside it to be found.
    const bin = join(installed, 'bin', `${process.platform}-${process.arch}`);
    await mkdir(bin, { recursive: true });
    await writeFile(join(bin, 'morvane-bridge'), `#!/bin/sh\nexec '${process.execPath}' '${fakeBridgePath}'\n`, { mode: 0o755 });
    await writeFile(join(bin, 'libMorvaneSdk.so'), '');
    await writeFile(join(app, 'package.json'), JSON.stringify({ name: 'my-app', version: '9.9.9', main: 'out/main/index.js' }));
    await writeFile(join(app, 'main.js'), mainScript);

    // Loaded here, outside any test's clock: a slow machine takes its time over the bundling.
    const esbuild = await import('esbuild');
    inApp = join(app, 'out', 'main', 'index.js');
    external = join(app, 'out', 'external', 'index.js');
    const common: BuildOptions = { entryPoints: [join(app, 'main.js')], bundle: true, platform: 'node', target: 'node20', logLevel: 'silent' };
    await esbuild.build({ ...common, outfile: inApp });
    await esbuild.build({ ...common, outfile: external, external: ['@morvane/bridge-host'] });
    alone = join(work, 'elsewhere', 'index.js');
    await mkdir(join(work, 'elsewhere'));
    await cp(inApp, alone);
    const bundled = await readFile(inApp, 'utf8');
    assert.ok(bundled.includes('startBridge') && !(await readFile(external, 'utf8')).includes('function startBridge'), 'the bundles are not as asked');
  }, { timeout: 240_000 });
  after(() => rm(work, { recursive: true, force: true }));

  async function runMain(file: string, withExecutable: boolean): Promise<{ version?: string; error?: string; message?: string }> {
    const env: NodeJS.ProcessEnv = { ...process.env, FAKE_BRIDGE: withExecutable ? fakeBridgePath : '' };
    const { stdout } = await run(process.execPath, [file], { cwd: work, env }).catch((error: { stdout: string }) => error);
    return JSON.parse(stdout) as { version?: string; error?: string; message?: string };
  }

  test('given an executable it starts the bridge, beside an app of another version and where no package.json is near', async () => {
    for (const file of [inApp, alone]) assert.deepEqual(await runMain(file, true), { version: '9.8.7' }, file);
  });

  test('without one it says it was bundled, and how to keep it external or ship the bridge and name it', async () => {
    for (const file of [inApp, alone]) {
      const { error, message = '' } = await runMain(file, false);
      assert.equal(error, 'MorvaneBridgeError', message);
      assert.ok(message.startsWith(`startBridge() was given no executable, and @morvane/bridge-host was bundled into ${file}`), message);
      assert.match(message, /esbuild --external:@morvane\/bridge-host, webpack externals, electron-vite's externalizeDepsPlugin/);
      assert.match(message, /ship the bridge yourself \(electron-builder extraResources\) and give its path as the executable option/);
    }
  });

  test('kept external, it starts the bridge of its bin folder', async () => {
    assert.deepEqual(await runMain(external, false), { version: '9.8.7' });
  });
});
