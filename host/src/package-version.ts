import { readFileSync } from 'node:fs';
import path from 'node:path';

/**
 * This package's version, read from its package.json (two folders up from the compiled file):
 * the bridge it starts must say the same in its hello line.
 */
export const packageVersion: string = (
  JSON.parse(readFileSync(path.join(__dirname, '..', '..', 'package.json'), 'utf8')) as { version: string }
).version;
