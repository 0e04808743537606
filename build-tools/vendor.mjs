// Copies the pinned page libraries from node_modules into <ui-dir>/src/vendor (the build's
// generated front end, never the checkout), flattened into one folder, with the add-ons'
// relative imports rewritten to "./<file>".
// Usage: node build-tools/vendor.mjs <ui-dir>
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const nm = join(root, 'node_modules');
const jsm = 'three/examples/jsm';

// [source under node_modules, name in src/vendor]
const FILES = [
  ['three/build/three.module.js', 'three.module.js'],
  [`${jsm}/loaders/GLTFLoader.js`, 'GLTFLoader.module.js'],
  [`${jsm}/utils/BufferGeometryUtils.js`, 'BufferGeometryUtils.js'],
  [`${jsm}/loaders/FBXLoader.js`, 'FBXLoader.js'],
  [`${jsm}/curves/NURBSCurve.js`, 'NURBSCurve.js'],
  [`${jsm}/curves/NURBSUtils.js`, 'NURBSUtils.js'],
  [`${jsm}/loaders/RGBELoader.js`, 'RGBELoader.module.js'],
  [`${jsm}/libs/fflate.module.js`, 'fflate.module.js'],
  ['@pixiv/three-vrm/lib/three-vrm.module.min.js', 'three-vrm.module.min.js'],
  ['@pixiv/three-vrm-animation/lib/three-vrm-animation.module.min.js', 'three-vrm-animation.module.min.js'],
  ['three/LICENSE', 'three.LICENSE'],
  ['@pixiv/three-vrm/LICENSE', 'three-vrm.LICENSE'],
  ['@pixiv/three-vrm-animation/LICENSE', 'three-vrm-animation.LICENSE'],
];

// Relative imports of the add-ons point into sibling folders of three's examples; in the
// flat vendor folder each becomes "./" plus the name that file gets there.
const renamed = new Map(FILES.map(([src, name]) => [src.split('/').pop(), name]));

export function flattenImports(code) {
  return code.replace(/(from\s*|import\s*)(['"])(\.{1,2}\/[^'"]+)\2/g, (all, lead, q, spec) => {
    const base = spec.split('/').pop();
    return `${lead}${q}./${renamed.get(base) ?? base}${q}`;
  });
}

export function vendor(target) {
  const out = join(target, 'src', 'vendor');
  mkdirSync(out, { recursive: true });
  for (const [src, name] of FILES) {
    let bytes = readFileSync(join(nm, src));
    if (name.endsWith('.js')) bytes = Buffer.from(flattenImports(bytes.toString('utf8')), 'utf8');
    writeFileSync(join(out, name), bytes);
  }
  return FILES.length;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  if (!process.argv[2]) {
    console.error('usage: node build-tools/vendor.mjs <ui-dir>');
    process.exit(2);
  }
  const ui = resolve(process.argv[2]);
  const n = vendor(ui);
  console.log(`vendored ${n} files into ${join(ui, 'src', 'vendor')}`);
}
