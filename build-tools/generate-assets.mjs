// Writes the generated binary assets (models, liveries, environment maps, the humanoid and
// its motion clips) into <ui-dir>/src/assets (the build's generated front end, never the
// checkout). Each generator is seeded, so two runs give the same bytes.
// Usage: node build-tools/generate-assets.mjs <ui-dir> [--fixtures dir]
//   --fixtures dir  also writes the test fixtures (humanoid variants, odd clips) into dir.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { generateEnv } from './assets/env.mjs';
import { generateMixamo, mixamoFixtures } from './assets/mixamo.mjs';
import { generatePancake } from './assets/pancake.mjs';
import { generateVrm, vrmFixtures } from './assets/vrm.mjs';

export const GENERATORS = [generatePancake, generateEnv, generateVrm, generateMixamo];

export function generateAll(assetsDir) {
  for (const generate of GENERATORS) generate(assetsDir);
}

export function writeFixtures(dir) {
  mkdirSync(dir, { recursive: true });
  const files = { ...vrmFixtures(), ...mixamoFixtures() };
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);
  return Object.keys(files);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = process.argv.slice(2);
  const f = args.indexOf('--fixtures');
  const fixtures = f >= 0 ? resolve(args[f + 1]) : null;
  if (f >= 0) args.splice(f, 2);
  if (!args[0]) {
    console.error('usage: node build-tools/generate-assets.mjs <ui-dir> [--fixtures dir]');
    process.exit(2);
  }
  const ui = resolve(args[0]);
  const assets = join(ui, 'src', 'assets');
  generateAll(assets);
  console.log(`generated ${GENERATORS.length} asset groups into ${assets}`);
  if (fixtures) console.log(`wrote ${writeFixtures(fixtures).length} fixtures into ${fixtures}`);
}
