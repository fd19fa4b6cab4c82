// The package as a user gets it: packed from a checkout without build output, installed from
// the tarball into a scratch project, and used from CommonJS, ESM and TypeScript.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { cp, mkdir, mkdtemp, readdir, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { after, before, describe } from 'node:test';
import { promisify } from 'node:util';
import { startCatalogueServer } from '../src/dev/catalogue-server';
import { fakeBridgePath, realBridgePath, realBridgeSkip, waitBoundMs } from './helpers';
import { slowWorkLimitMs, test } from './timed-test';
import { underWine } from './wine';

const run = promisify(execFile);
const packageRoot = resolve(__dirname, '..', '..');
const packageName = '@morvane/bridge-host';

/** npm as the running `npm test` started it, or the one on the PATH. */
function npm(args: string[], cwd: string, cache: string) {
  const execPath = process.env.npm_execpath;
  const [command, commandArgs] =
    execPath !== undefined && execPath.endsWith('.js') ? [process.execPath, [execPath, ...args]] : ['npm', args];
  return run(command, commandArgs, {
    cwd,
    env: { ...process.env, npm_config_cache: cache, npm_config_update_notifier: 'false' },
    shell: process.platform === 'win32' && command === 'npm',
  });
}

async function filesUnder(folder: string): Promise<string[]> {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true });
  return entries.filter((entry) => entry.isFile()).map((entry) => relative(folder, join(entry.parentPath ?? entry.path, entry.name)));
}

const commonJsScript = `
const assert = require('node:assert/strict');
const host = require('${packageName}');
(async () => {
  assert.throws(() => require('${packageName}/dist/src/bridge.js'), { code: 'ERR_PACKAGE_PATH_NOT_EXPORTED' });
  const bridge = await host.startBridge({ executable: process.execPath, args: [process.env.FAKE_BRIDGE] });
  const version = await bridge.getSdkVersion({ timeoutMs: 5000 });
  const exit = await bridge.close();
  const closed = await bridge.getSdkVersion().catch((error) => error instanceof host.BridgeClosedError);
  console.log(JSON.stringify({ version, exit: exit.code, closed, cancel: host.ResultCode.CancelOperation }));
})().catch((error) => { console.error(error); process.exit(1); });
`;

const esmScript = `
import assert from 'node:assert/strict';
import { BridgeClosedError, ResultCode, startBridge } from '${packageName}';
await assert.rejects(import('${packageName}/dist/src/bridge.js'), { code: 'ERR_PACKAGE_PATH_NOT_EXPORTED' });
const bridge = await startBridge({ executable: process.execPath, args: [process.env.FAKE_BRIDGE] });
const version = await bridge.getSdkVersion({ timeoutMs: 5000 });
const exit = await bridge.close();
const closed = await bridge.getSdkVersion().catch((error) => error instanceof BridgeClosedError);
console.log(JSON.stringify({ version, exit: exit.code, closed, cancel: ResultCode.CancelOperation }));
`;

// Compiled only: checks that the exports map leads TypeScript to the declarations.
const typeScriptSource = `
import { startBridge, BridgeExitError, ResultCode, UpdateState, type UpdateStateCode, type UpdateStatus } from '${packageName}';
export async function update(executable: string): Promise<UpdateStatus | undefined> {
  await using bridge = await startBridge({ executable, downloadDirs: ['/tmp'] });
  const version: string = await bridge.getSdkVersion({ timeoutMs: 1000 });
  const finished: UpdateStateCode = UpdateState.Finish;
  const job = bridge.updateDisplayDeviceDriver({ vendorId: '10DE', deviceId: '2484' });
  for await (const status of job) if (status.state === finished || status.errorCode === ResultCode.CancelOperation) break;
  return version === '' ? undefined : job.ended;
}
// An error's code is a result code or null; how the process ended has names of its own.
export function ending(error: BridgeExitError): string {
  const code: null = error.code;
  const exitCode: number | null = error.exitCode;
  return [code, exitCode, error.signal].join(' ');
}
// Every way of listening knows each event's arguments.
export function listen(bridge: Awaited<ReturnType<typeof startBridge>>): void {
  bridge.addListener('exit', (info) => { const code: number | null = info.code; void code; });
  bridge.prependListener('log', (line) => { const text: string = line; void text; });
  bridge.prependOnceListener('malformed', (line, problem) => { void (line.length + problem.length); });
  // @ts-expect-error a log line is text, not a number
  bridge.on('log', (line: number) => void line);
  // @ts-expect-error exit carries the exit information, not text
  bridge.addListener('exit', (info: string) => void info);
  // @ts-expect-error nor does prependListener take it as text
  bridge.prependListener('exit', (info: string) => void info);
  // @ts-expect-error there is no such event
  bridge.once('no-such-event', () => {});
}
`;

describe('the packed package', { skip: underWine && 'it runs npm, which the Windows Node package of the npm registry does not carry' }, () => {
  let work: string;
  let project: string;
  let installed: string;
  let packedFiles: string[];
  // Packing builds the package (prepack) and installing runs npm: slow by nature, done once here
  // under a limit of its own.
  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'package-test-'));
    const cache = join(work, 'npm-cache');
    // A checkout without build output: what a fresh clone has once npm ci has run.
    const checkout = join(work, 'checkout');
    await mkdir(checkout);
    for (const entry of ['package.json', 'package-lock.json', 'tsconfig.json', 'README.md', 'src', 'tools']) {
      await cp(join(packageRoot, entry), join(checkout, entry), { recursive: true });
    }
    await symlink(join(packageRoot, 'node_modules'), join(checkout, 'node_modules'), 'junction');
    const { stdout } = await npm(['pack', '--json', '--pack-destination', work], checkout, cache);
    const [packed] = JSON.parse(stdout.slice(stdout.indexOf('['))) as { filename: string; files: { path: string }[] }[];
    packedFiles = packed.files.map((file) => file.path);

    project = join(work, 'project');
    await mkdir(project);
    await writeFile(join(project, 'package.json'), JSON.stringify({ name: 'scratch', version: '1.0.0', private: true }));
    await npm(['install', '--no-audit', '--no-fund', '--offline', join(work, packed.filename)], project, cache);
    installed = join(project, 'node_modules', ...packageName.split('/'));
  }, { timeout: slowWorkLimitMs });
  after(() => rm(work, { recursive: true, force: true }));

  test('ships the built code, its declarations and its sources, and nothing of the tests', () => {
    for (const file of ['package.json', 'README.md', 'dist/src/index.js', 'dist/src/index.d.ts', 'dist/src/index.js.map', 'src/index.ts']) {
      assert.ok(packedFiles.includes(file), `${file} is missing from ${packedFiles.join(', ')}`);
    }
    assert.deepEqual(packedFiles.filter((file) => /^dist\/(test|demo)\/|^test\/|^demo\//.test(file)), []);
  });

  test('leaves the development catalogue out: it would end up in an app\'s node_modules and app.asar', () => {
    assert.deepEqual(packedFiles.filter((file) => /(^|\/)dev\//.test(file)), []);
    assert.equal(existsSync(join(project, 'node_modules', '.bin', 'morvane-dev-catalogue')), false);
  });

  test("the development catalogue of a clone (npm run dev-catalogue) serves the simulated library's catalogue", async () => {
    const site = spawn(process.execPath, [join(packageRoot, 'dist', 'src', 'dev', 'catalogue-cli.js')], { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      const [url] = (await once(site.stdout!, 'data')) as [Buffer];
      const catalogue = (await (await fetch(url.toString().trim())).json()) as { drivers: { vendorId: string }[] };
      assert.ok(catalogue.drivers.length > 0, JSON.stringify(catalogue));
    } finally {
      site.kill('SIGTERM');
      await once(site, 'exit');
    }
  });

  test('every source map of the installed package resolves to a shipped source', async () => {
    const maps = (await filesUnder(installed)).filter((file) => file.endsWith('.js.map'));
    assert.ok(maps.length > 5, `only ${maps.length} source maps`);
    for (const map of maps) {
      const { sources, sourceRoot = '' } = JSON.parse(await readFile(join(installed, map), 'utf8')) as { sources: string[]; sourceRoot?: string };
      for (const source of sources) {
        const path = resolve(dirname(join(installed, map)), sourceRoot, source);
        assert.ok(existsSync(path), `${map} names ${source}, which is not in the package`);
      }
      const code = await readFile(join(installed, map.replace(/\.map$/, '')), 'utf8');
      assert.match(code, new RegExp(`//# sourceMappingURL=${map.split('/').at(-1)!.replace(/\./g, '\\.')}\\s*$`));
    }
  });

  const scripts: [string, string, string][] = [
    ['CommonJS (require)', 'check.cjs', commonJsScript],
    ['ESM (import)', 'check.mjs', esmScript],
  ];
  for (const [name, file, source] of scripts) {
    test(`starts a bridge from ${name}, and exposes only its public entry`, async () => {
      await writeFile(join(project, file), source);
      const { stdout } = await run(process.execPath, [file], { cwd: project, env: { ...process.env, FAKE_BRIDGE: fakeBridgePath } });
      assert.deepEqual(JSON.parse(stdout), { version: '9.8.7', exit: 109, closed: true, cancel: -1003 });
    });
  }

  test("runs the README's first-run.mjs as written against the real bridge, and shows a failed check", { skip: realBridgeSkip }, async () => {
    const readme = await readFile(join(packageRoot, 'README.md'), 'utf8');
    const sample = /Save\s+this\s+as\s+`first-run\.mjs`[^]*?```js\n([^]*?)```/.exec(readme)?.[1];
    assert.ok(sample !== undefined, 'the README has no first-run.mjs');
    await writeFile(join(project, 'first-run.mjs'), sample);
    const site = await startCatalogueServer();
    try {
      const firstRun = (catalogueUrl: string | undefined) => {
        const { CATALOGUE_URL: _, ...env } = process.env;
        const given = catalogueUrl === undefined ? {} : { CATALOGUE_URL: catalogueUrl };
        return run(process.execPath, ['first-run.mjs'], { cwd: project, env: { ...env, ...given, MORVANE_BRIDGE: realBridgePath }, timeout: waitBoundMs }).then(
          ({ stdout }) => ({ code: 0, stdout }),
          (error: { code: number; stdout: string; stderr: string }) => ({ code: error.code, stdout: `${error.stdout}${error.stderr}` }),
        );
      };
      const updated = await firstRun(site.catalogueUrl);
      assert.equal(updated.code, 0, updated.stdout);
      const [, newVersion] = /Adapter A: \S+ -> (\S+)\n  download 0%[^]*\n  update-driver-finish 100%\n/.exec(updated.stdout) ?? [];
      assert.ok(newVersion !== undefined, updated.stdout);
      assert.match(updated.stdout, /\(no update: -2007 current_driver_newer /);
      const adaptersAfter = updated.stdout.trimEnd().split('\n').slice(-3);
      assert.ok(adaptersAfter.some((line) => line.endsWith(`Adapter A: ${newVersion}`)), updated.stdout);

      const failed = await firstRun(undefined);
      assert.equal(failed.code, 1, failed.stdout);
      assert.match(failed.stdout, /Adapter A: \S+ \(check failed: -2000 business_no_sdk_config init was given no sdkConfigUrl\)/);
    } finally {
      await site.close();
    }
  });

  test('type-checks from TypeScript with Node.js module resolution', { timeout: slowWorkLimitMs }, async () => {
    await writeFile(join(project, 'check.ts'), typeScriptSource);
    const tsconfig = {
      compilerOptions: {
        target: 'ES2022', module: 'node16', moduleResolution: 'node16', strict: true, noEmit: true,
        // The declarations were checked when they were built; what matters here is that the
        // exports map leads to them. Checking all of @types/node again would triple the time.
        skipLibCheck: true,
        types: ['node'], typeRoots: [join(packageRoot, 'node_modules', '@types')],
      },
      files: ['check.ts'],
    };
    await writeFile(join(project, 'tsconfig.json'), JSON.stringify(tsconfig));
    const tsc = join(packageRoot, 'node_modules', 'typescript', 'bin', 'tsc');
    await run(process.execPath, [tsc, '-p', project], { cwd: project }).catch((error: { stdout: string }) => {
      assert.fail(`tsc failed:\n${error.stdout}`);
    });
  });
});
