// Writes the generated binary assets (models, liveries, environment maps, the humanoid and
// its motion clips) into ui/src/assets. Each generator is seeded, so two runs give the same
// bytes. Usage: node build-tools/generate-assets.mjs [ui-dir]
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ui = resolve(process.argv[2] ?? join(root, 'ui'));

const GENERATORS = [];

for (const generate of GENERATORS) await generate(join(ui, 'src', 'assets'));
console.log(`generated ${GENERATORS.length} asset groups into ${join(ui, 'src', 'assets')}`);
