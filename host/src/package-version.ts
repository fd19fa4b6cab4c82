// Written by `npm run build` from package.json (tools/write-package-version.mjs): the version is
// part of the compiled code, so a main process bundled with its dependencies still knows it.
/** This package's version: the bridge it starts must say the same in its hello line. */
export const packageVersion = '0.1.0';
