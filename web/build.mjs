// Bundles the page's script and style sheet into dist/ (page.js, page.css),
// which the tool embeds in every page it writes. No network: the packages
// come from node_modules as the lock file pins them.
import * as esbuild from 'esbuild';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { readFileSync } from 'node:fs';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] || path.join(here, 'dist');
// The libraries' licences travel with the bundle that holds their code.
const licence = (name) => readFileSync(path.join(here, 'node_modules', name, 'LICENSE'), 'utf8').trim();
const banner = ['wavesurfer.js', 'uplot']
  .map((name) => `/* ${name}:\n${licence(name).replaceAll('*/', '* /')}\n*/`).join('\n');
await esbuild.build({
  entryPoints: [path.join(here, 'src/page.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['es2020'],
  legalComments: 'none',
  banner: { js: banner, css: banner },
  outfile: path.join(out, 'page.js'),
  logLevel: 'warning',
});
