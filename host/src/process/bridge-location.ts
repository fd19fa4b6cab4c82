import { access, open } from 'node:fs/promises';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { MorvaneBridgeError } from '../errors';

/**
 * Whether this file is still dist/src/process/bridge-location.js of the installed package. A
 * bundler (esbuild, webpack, vite) that took the package into a main process's bundle has put
 * its code into another file, far from the package's bin/ folder.
 */
export const inItsPackage = /[\\/]dist[\\/]src[\\/]process[\\/]bridge-location\.js$/.test(__filename);

/** Where the package keeps its bridges: bin/<platform>-<arch>/ beside dist/ (three folders up from this file). */
export const bundledBridgesFolder = path.join(__dirname, '..', '..', '..', 'bin');

/** The bridge's file name on a platform. */
export function bridgeFileName(platform: NodeJS.Platform): string {
  return platform === 'win32' ? 'morvane-bridge.exe' : 'morvane-bridge';
}

/** The file name of the maker's driver library, which the bridge loads, on a platform. */
export function libraryFileName(platform: NodeJS.Platform): string {
  return platform === 'win32' ? 'MorvaneSdk.dll' : 'libMorvaneSdk.so';
}

/**
 * The same path outside an Electron app's archive: a folder named app.asar becomes
 * app.asar.unpacked, where electron-builder's asarUnpack and Forge's unpack put the files that
 * must be real (a program cannot be started from inside the archive).
 */
export function outOfAsar(file: string): string {
  return file.replace(/(^|[\\/])app\.asar(?=[\\/]|$)/g, '$1app.asar.unpacked');
}

/** The `<platform>-<arch>` folders under `folder` that hold a bridge, sorted. */
function platformsIn(folder: string): string[] {
  let entries: string[];
  try {
    entries = readdirSync(folder);
  } catch {
    return [];
  }
  return entries.filter((entry) => /^[a-z0-9]+-[a-z0-9]+$/.test(entry)).sort();
}

/** How an app keeps the package's bridge out of a bundle, or names its own; for error messages. */
const bundlerAdvice =
  'keep @morvane/bridge-host external to the bundle (esbuild --external:@morvane/bridge-host, webpack externals, ' +
  "electron-vite's externalizeDepsPlugin), so that it runs from node_modules beside its bin folder; or ship the " +
  'bridge yourself (electron-builder extraResources) and give its path as the executable option of startBridge';

async function exists(file: string): Promise<boolean> {
  return access(file).then(
    () => true,
    () => false,
  );
}

/**
 * The bridge this package ships for `platform` and `arch`, out of the archive. A MorvaneBridgeError
 * says what to do when there is none: a package taken into a bundle has no bin folder beside it;
 * one left inside app.asar must be unpacked; a platform it has no bridge for lists the ones it has.
 */
export async function bundledBridge(
  platform: NodeJS.Platform = process.platform,
  arch: string = process.arch,
  folder: string = bundledBridgesFolder,
  inPackage: boolean = inItsPackage,
): Promise<string> {
  if (!inPackage) {
    throw new MorvaneBridgeError(
      `startBridge() was given no executable, and @morvane/bridge-host was bundled into ${__filename}, ` +
        `so the bridges it ships (its bin folder) are not beside it: ${bundlerAdvice}`,
    );
  }
  const unpacked = outOfAsar(folder);
  const wanted = `${platform}-${arch}`;
  const file = path.join(unpacked, wanted, bridgeFileName(platform));
  if (await exists(file)) return file;
  const packed = path.join(folder, wanted, bridgeFileName(platform));
  if (packed !== file && (await exists(packed))) {
    throw new MorvaneBridgeError(
      `the bridge ${packed} is inside the app's archive, from which the system cannot start a program, and is not ` +
        `unpacked at ${file}: unpack the package's bin folder (electron-builder: "asarUnpack": ` +
        '["node_modules/@morvane/bridge-host/bin/**"]; Electron Forge: packagerConfig.asar.unpack)',
    );
  }
  const has = platformsIn(unpacked);
  const listed = has.length === 0 ? 'none (it was packed without them)' : has.join(', ');
  throw new MorvaneBridgeError(
    `this package carries no bridge for ${wanted}: it has ${listed} in ${unpacked}; ` +
      'build morvane-bridge for this platform and give its path as the executable option of startBridge',
  );
}

/** What the first bytes of a program say it is: a Windows program starts with MZ, a Linux one with ELF. */
const programKinds = [
  { kind: 'Windows', runsOn: (platform: NodeJS.Platform) => platform === 'win32', magic: Buffer.from('MZ') },
  { kind: 'Linux', runsOn: (platform: NodeJS.Platform) => platform !== 'win32' && platform !== 'darwin', magic: Buffer.from('\x7fELF', 'latin1') },
];

/**
 * Refuses a bridge built for another system than `platform`, which would fail to start with words
 * that do not say why (on Linux, a Windows exe is run by the shell as a script). A file that cannot
 * be read is left for the start to report.
 */
async function checkRunsOn(executable: string, platform: NodeJS.Platform, arch: string, folder: string, inPackage: boolean): Promise<void> {
  let head = Buffer.alloc(4);
  try {
    const file = await open(executable, 'r');
    try {
      const { bytesRead } = await file.read(head, 0, head.length, 0);
      head = head.subarray(0, bytesRead);
    } finally {
      await file.close();
    }
  } catch {
    return;
  }
  const foreign = programKinds.find((kind) => !kind.runsOn(platform) && head.subarray(0, kind.magic.length).equals(kind.magic));
  if (foreign === undefined) return;
  const own = path.join(outOfAsar(folder), `${platform}-${arch}`, bridgeFileName(platform));
  const ownBridge = inPackage
    ? `the package's own bridge for ${platform}-${arch} is ${own}: leave out the executable option to start it`
    : `the package's own bridge for ${platform}-${arch} is bin/${platform}-${arch}/${bridgeFileName(platform)} in @morvane/bridge-host`;
  throw new MorvaneBridgeError(
    `${executable} is a ${foreign.kind} program, which cannot run on ${platform}: ${ownBridge}, ` +
      `or give the path of a morvane-bridge built for ${platform}`,
  );
}

export interface BridgeLocationChoice {
  executable?: string;
  libraryDir?: string;
  env?: NodeJS.ProcessEnv;
  inheritEnv?: boolean;
}

export interface BridgeLocation {
  executable: string;
  /** The bridge's `env` option with what makes it load the library from its folder. */
  env?: NodeJS.ProcessEnv;
}

/** Where the loader splits LD_LIBRARY_PATH: glibc takes both. */
const searchPathSeparators = /[:;]/;

/**
 * The bridge to start and the environment that points it at the driver library. Without
 * `executable` it is the package's own bridge; the library is then looked for in `libraryDir`,
 * or beside the bridge, and must be there before anything starts (a MorvaneBridgeError naming the
 * folder). A given `executable` without `libraryDir` is started as it is, unchecked. A path
 * under app.asar, given or the package's own, is taken from app.asar.unpacked.
 *
 * On Linux the folder goes first on LD_LIBRARY_PATH, ahead of the bridge's own folder; one whose
 * path holds ':' or ';' is refused, as the loader would split it there and look in other folders
 * than the one checked. On Windows the bridge imports the library when it loads, and the system
 * looks beside the exe before any other folder: the library must be beside the bridge there, and
 * another `libraryDir` is a TypeError.
 */
export async function locateBridge(
  choice: BridgeLocationChoice,
  platform: NodeJS.Platform = process.platform,
  arch: string = process.arch,
  folder: string = bundledBridgesFolder,
  inPackage: boolean = inItsPackage,
): Promise<BridgeLocation> {
  const executable = choice.executable === undefined ? await bundledBridge(platform, arch, folder, inPackage) : outOfAsar(choice.executable);
  await checkRunsOn(executable, platform, arch, folder, inPackage);
  if (choice.executable !== undefined && choice.libraryDir === undefined) return { executable, env: choice.env };
  const bridgeFolder = path.dirname(path.resolve(executable));
  const libraryDir = path.resolve(outOfAsar(choice.libraryDir ?? bridgeFolder));
  if (platform === 'win32' && libraryDir.toLowerCase() !== bridgeFolder.toLowerCase()) {
    throw new TypeError(
      `libraryDir must be the bridge's own folder on Windows (${bridgeFolder}), not ${libraryDir}: ` +
        `the bridge imports ${libraryFileName(platform)} as it loads, and Windows looks for it beside the exe first`,
    );
  }
  // The split happens in the loader of this machine: a Windows path's drive letter never meets it.
  if (platform !== 'win32' && process.platform !== 'win32' && searchPathSeparators.test(libraryDir)) {
    const why =
      `the library is found through LD_LIBRARY_PATH, which the loader splits at ':' and ';', so it would load ` +
      `${libraryFileName(platform)} from other folders than the one checked`;
    if (choice.libraryDir !== undefined) throw new TypeError(`libraryDir must not contain ':' or ';' (${libraryDir}): ${why}`);
    throw new MorvaneBridgeError(`the bridge's folder ${libraryDir} contains ':' or ';': ${why}; name a folder without them with the libraryDir option`);
  }
  const library = path.join(libraryDir, libraryFileName(platform));
  if (!(await exists(library))) {
    throw new MorvaneBridgeError(
      `the driver library ${libraryFileName(platform)} is not in ${libraryDir}: put the maker's library there` +
        (choice.libraryDir === undefined ? ', beside the bridge, or name its folder with the libraryDir option' : ''),
    );
  }
  if (platform === 'win32') return { executable, env: choice.env };
  const inherited = choice.env?.LD_LIBRARY_PATH ?? (choice.inheritEnv === false ? undefined : process.env.LD_LIBRARY_PATH);
  const searched = [libraryDir, ...(inherited ? [inherited] : [])].join(':');
  return { executable, env: { ...choice.env, LD_LIBRARY_PATH: searched } };
}
