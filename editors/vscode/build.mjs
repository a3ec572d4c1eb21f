// Builds the extension's .vsix: bundles src/extension.js with
// vscode-languageclient into one file (esbuild), stages it with the
// manifest, grammar and language configuration, and packs the stage with
// @vscode/vsce. Needs no network: the tools come from NODE_MODULES, which
// scripts/bootstrap fills from the npm registry.
//
//   node build.mjs NODE_MODULES VERSION STAGE_DIR OUT.vsix
import fs from 'node:fs';
import path from 'node:path';
import {spawnSync} from 'node:child_process';
import {createRequire} from 'node:module';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [nodeModules, version, stage, vsix] = process.argv.slice(2).map((a, i) => (i === 1 ? a : path.resolve(a)));
if (!vsix) {
  console.error('usage: node build.mjs NODE_MODULES VERSION STAGE_DIR OUT.vsix');
  process.exit(2);
}
const require = createRequire(path.join(nodeModules, 'package.json'));
let esbuild;
try {
  esbuild = require('esbuild');
} catch (e) {
  console.error(`build.mjs: esbuild is not installed in ${nodeModules} (scripts/bootstrap installs it)`);
  process.exit(1);
}

fs.rmSync(stage, {recursive: true, force: true});
fs.mkdirSync(path.join(stage, 'syntaxes'), {recursive: true});
const manifest = JSON.parse(fs.readFileSync(path.join(here, 'package.json'), 'utf8'));
manifest.version = version;
manifest.files = ['dist', 'syntaxes', 'language-configuration.json', 'README.md'];
fs.writeFileSync(path.join(stage, 'package.json'), JSON.stringify(manifest, null, 2) + '\n');
for (const f of ['README.md', 'language-configuration.json', 'syntaxes/cobol.tmLanguage.json'])
  fs.copyFileSync(path.join(here, f), path.join(stage, f));

await esbuild.build({
  entryPoints: [path.join(here, 'src', 'extension.js')],
  bundle: true,
  platform: 'node',
  format: 'cjs',
  target: 'node18',
  external: ['vscode'],
  nodePaths: [nodeModules],
  outfile: path.join(stage, 'dist', 'extension.js'),
  minify: true,
  logLevel: 'warning',
});

const tmp = vsix + '.tmp';
const r = spawnSync(process.execPath,
                    [require.resolve('@vscode/vsce/vsce'), 'package', '--no-dependencies', '--skip-license',
                     '--allow-missing-repository', '--no-update-package-json', '-o', tmp],
                    {cwd: stage, stdio: ['ignore', 'inherit', 'inherit']});
if (r.status !== 0) {
  fs.rmSync(tmp, {force: true});
  console.error('build.mjs: vsce package failed' + (r.error ? ': ' + r.error.message : ''));
  process.exit(1);
}
fs.renameSync(tmp, vsix);
