// Writes package.json's version into src/package-version.ts, which the build compiles: the
// version is then part of the code, and a main process bundled with its dependencies (which
// leaves package.json behind) still knows it. Run by `npm run build`; the file is committed so
// that an editor and a bare `tsc` see it too, and a test checks that it matches package.json.
import { readFileSync, writeFileSync } from 'node:fs';

const { version } = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));
if (!/^[0-9A-Za-z.+-]+$/.test(version)) throw new Error(`package.json has no usable version: ${version}`);
const file = new URL('../src/package-version.ts', import.meta.url);
const text = readFileSync(file, 'utf8');
const line = /^export const packageVersion = '.*';$/m;
if (!line.test(text)) throw new Error('src/package-version.ts has no packageVersion line');
const written = text.replace(line, `export const packageVersion = '${version}';`);
if (written !== text) writeFileSync(file, written);
