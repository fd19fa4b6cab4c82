// The built declarations show the public API only: no public declaration names a type the
// package keeps to itself, and a consumer compiled against them cannot reach the internals.
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { after, before, describe } from 'node:test';
import ts from 'typescript';
import { slowWorkLimitMs, test } from './timed-test';

const builtSources = resolve(__dirname, '..', 'src');
const entry = join(builtSources, 'index.d.ts');
const typeRoots = [resolve(__dirname, '..', '..', 'node_modules', '@types')];
const compilerOptions: ts.CompilerOptions = {
  strict: true,
  noEmit: true,
  types: ['node'],
  typeRoots,
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.CommonJS,
  moduleResolution: ts.ModuleResolutionKind.Node10,
};
/** The base class of MorvaneBridge: its typed emit is part of the bridge's shape, though not exported. */
const allowedInternals = new Set(['SafeEmitter']);

/** A consumer of the package: every line marked with @ts-expect-error must fail to compile. */
function consumerSource(entryPath: string): string {
  return `import { startBridge, MorvaneBridge, UpdateJob, type UpdateStatus } from ${entryPath};
export async function use(bridge: MorvaneBridge, status: UpdateStatus): Promise<void> {
  const job = bridge.updateDisplayDeviceDriver({ vendorId: '10DE', deviceId: '2484' });
  const seen: string = job.id;
  void seen;
  void startBridge;
  // @ts-expect-error reports come from the bridge only
  job.push(status);
  // @ts-expect-error only the bridge ends a job with an error
  job.fail(new Error('x'));
  // @ts-expect-error only the bridge gives a job up
  job.abandon(new Error('x'));
  // @ts-expect-error a job is made by updateDisplayDeviceDriver
  new UpdateJob();
  // @ts-expect-error nor with the arguments the package passes
  new UpdateJob('1', { vendorId: '10DE', deviceId: '2484' }, async () => undefined);
  // @ts-expect-error nor through the factory the package calls
  UpdateJob.create('1', { vendorId: '10DE', deviceId: '2484' }, async () => undefined);
  // @ts-expect-error a bridge is made by startBridge
  new MorvaneBridge();
  // @ts-expect-error nor through the factory startBridge calls
  MorvaneBridge.create();
}
// @ts-expect-error nor by a subclass
export class OwnBridge extends MorvaneBridge {}
`;
}

describe('the built declarations', () => {
  // One program holds the declarations and a consumer of them, checked whole once, before the
  // tests and apart from their time limit: a compile is slow by nature, on a slow machine more so.
  let work: string;
  let program: ts.Program;
  let problems: string[];
  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'declarations-'));
    const consumer = join(work, 'consumer.ts');
    await writeFile(consumer, consumerSource(JSON.stringify(entry.replace(/\.d\.ts$/, ''))));
    program = ts.createProgram([entry, consumer], compilerOptions);
    problems = ts
      .getPreEmitDiagnostics(program)
      .map((diagnostic) => `${diagnostic.file?.fileName ?? ''}: ${ts.flattenDiagnosticMessageText(diagnostic.messageText, '\n')}`);
  }, { timeout: slowWorkLimitMs });
  after(() => rm(work, { recursive: true, force: true }));

  test('no public declaration names a type that the package does not export', () => {
    const checker = program.getTypeChecker();
    const real = (symbol: ts.Symbol) => (symbol.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(symbol) : symbol);
    const exported = checker.getExportsOfModule(checker.getSymbolAtLocation(program.getSourceFile(entry)!)!).map(real);
    const publicSymbols = new Set(exported);
    const leaks: string[] = [];
    const visit = (node: ts.Node, owner: string) => {
      const name = ts.isTypeReferenceNode(node)
        ? node.typeName
        : ts.isExpressionWithTypeArguments(node)
          ? node.expression
          : ts.isTypeQueryNode(node)
            ? node.exprName
            : undefined;
      const symbol = name === undefined ? undefined : checker.getSymbolAtLocation(name);
      if (symbol !== undefined) {
        const target = real(symbol);
        const file = target.declarations?.[0]?.getSourceFile().fileName ?? '';
        const ours = resolve(file).startsWith(builtSources);
        const typeParameter = (target.flags & ts.SymbolFlags.TypeParameter) !== 0;
        if (ours && !typeParameter && !publicSymbols.has(target) && !allowedInternals.has(target.name)) {
          leaks.push(`${owner} shows ${target.name} (${relative(builtSources, file)})`);
        }
      }
      ts.forEachChild(node, (child) => visit(child, owner));
    };
    for (const symbol of exported) for (const declaration of symbol.declarations ?? []) visit(declaration, symbol.name);
    assert.ok(exported.length > 30, `only ${exported.length} exports found in ${entry}`);
    assert.deepEqual(leaks, []);
  });

  test('a consumer cannot reach what only the package itself calls', () => {
    assert.deepEqual(problems, []);
  });
});
