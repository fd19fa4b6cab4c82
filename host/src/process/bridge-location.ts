import { access } from 'node:fs/promises';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { MorvaneBridgeError } from '../errors';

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

/**
 * The bridge this package ships for `platform` and `arch`, out of the archive; a platform it has
 * no bridge for is a MorvaneBridgeError that lists the ones it has and says how to give one.
 */
export async function bundledBridge(
  platform: NodeJS.Platform = process.platform,
  arch: string = process.arch,
  folder: string = bundledBridgesFolder,
): Promise<string> {
  const unpacked = outOfAsar(folder);
  const wanted = `${platform}-${arch}`;
  const file = path.join(unpacked, wanted, bridgeFileName(platform));
  try {
    await access(file);
    return file;
  } catch {
    const has = platformsIn(unpacked);
    const listed = has.length === 0 ? 'none (it was packed without them)' : has.join(', ');
    throw new MorvaneBridgeError(
      `this package carries no bridge for ${wanted}: it has ${listed} in ${unpacked}; ` +
        'build morvane-bridge for this platform and give its path as the executable option of startBridge',
    );
  }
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

/**
 * The bridge to start and the environment that points it at the driver library. Without
 * `executable` it is the package's own bridge; the library is then looked for in `libraryDir`,
 * or beside the bridge, and must be there before anything starts (a MorvaneBridgeError naming the
 * folder). A given `executable` without `libraryDir` is started as it is, unchecked.
 *
 * On Linux the folder goes first on LD_LIBRARY_PATH, ahead of the bridge's own folder. On Windows
 * the bridge imports the library when it loads, and the system looks beside the exe before any
 * other folder: the library must be beside the bridge there, and another `libraryDir` is a
 * TypeError.
 */
export async function locateBridge(
  choice: BridgeLocationChoice,
  platform: NodeJS.Platform = process.platform,
  arch: string = process.arch,
  folder: string = bundledBridgesFolder,
): Promise<BridgeLocation> {
  const executable = choice.executable ?? (await bundledBridge(platform, arch, folder));
  if (choice.executable !== undefined && choice.libraryDir === undefined) return { executable, env: choice.env };
  const bridgeFolder = path.dirname(path.resolve(executable));
  const libraryDir = path.resolve(outOfAsar(choice.libraryDir ?? bridgeFolder));
  if (platform === 'win32' && libraryDir.toLowerCase() !== bridgeFolder.toLowerCase()) {
    throw new TypeError(
      `libraryDir must be the bridge's own folder on Windows (${bridgeFolder}), not ${libraryDir}: ` +
        `the bridge imports ${libraryFileName(platform)} as it loads, and Windows looks for it beside the exe first`,
    );
  }
  const library = path.join(libraryDir, libraryFileName(platform));
  try {
    await access(library);
  } catch {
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
