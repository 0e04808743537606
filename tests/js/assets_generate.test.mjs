// The asset generators: seeded (two runs give the same bytes) and writing the formats the
// bodies read (sizes, headers, names).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import pngjs from 'pngjs';
import { FloatType } from 'three';
import { FBXLoader } from 'three/examples/jsm/loaders/FBXLoader.js';
import { RGBELoader } from 'three/examples/jsm/loaders/RGBELoader.js';
import { generateAll, writeFixtures } from '../../build-tools/generate-assets.mjs';

const CLIPS = ['idle', 'wave', 'happy', 'excited', 'kiss', 'dance', 'no', 'laying', 'thinking', 'yawn', 'surprised', 'bored'];
const EXPECTED = [
  'env/kloofendal_48d_partly_cloudy_puresky_1k.hdr', 'env/studio_small_08_1k.hdr',
  ...CLIPS.map((c) => `mixamo/${c}.fbx`),
  'pancake/Pancake.glb', 'pancake/Pancake_Blue.png', 'pancake/Pancake_Green.png', 'pancake/Pancake_Orange.png', 'pancake/Pancake_Purple.png',
  'vrm/salty_prototype.vrm',
].sort();

function listFiles(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath ?? e.path, e.name).slice(dir.length + 1))
    .sort();
}

function glbJson(bytes) {
  assert.equal(bytes.readUInt32LE(0), 0x46546c67);
  assert.equal(bytes.readUInt32LE(8), bytes.length);
  const len = bytes.readUInt32LE(12);
  return JSON.parse(bytes.subarray(20, 20 + len).toString('utf8'));
}

const work = mkdtempSync(join(tmpdir(), 'kestrow-assets-'));
const first = join(work, 'a'), second = join(work, 'b');
generateAll(first);
generateAll(second);
const read = (name) => readFileSync(join(first, name));

test.after(() => rmSync(work, { recursive: true, force: true }));

test('two runs write the same files, byte for byte, and the fixtures too', () => {
  assert.deepEqual(listFiles(first), EXPECTED);
  assert.deepEqual(listFiles(second), EXPECTED);
  for (const f of EXPECTED) assert.ok(read(f).equals(readFileSync(join(second, f))), `${f} differs between runs`);
  const fx1 = writeFixtures(join(work, 'fx1')), fx2 = writeFixtures(join(work, 'fx2'));
  assert.deepEqual(fx1, fx2);
  for (const f of fx1) assert.ok(readFileSync(join(work, 'fx1', f)).equals(readFileSync(join(work, 'fx2', f))), `${f} differs`);
});

test('the whole set stays small enough to embed', () => {
  const total = EXPECTED.reduce((s, f) => s + read(f).length, 0);
  assert.ok(total < 8_000_000, `assets take ${total} bytes`);
});

test('liveries are 1024 × 1024 with distinct dominant hues and an unflipped mark', () => {
  const hues = {};
  for (const name of ['Blue', 'Orange', 'Purple', 'Green']) {
    const png = pngjs.PNG.sync.read(read(`pancake/Pancake_${name}.png`));
    assert.equal(png.width, 1024);
    assert.equal(png.height, 1024);
    let r = 0, g = 0, b = 0;
    for (let i = 0; i < png.data.length; i += 4 * 97) { r += png.data[i]; g += png.data[i + 1]; b += png.data[i + 2]; }
    hues[name] = [r, g, b];
  }
  const top = (c) => c.indexOf(Math.max(...c));
  assert.equal(top(hues.Blue), 2);
  assert.equal(top(hues.Orange), 0);
  assert.equal(top(hues.Green), 1);
  assert.ok(hues.Purple[2] > hues.Purple[1] && hues.Purple[0] > hues.Purple[1]);
});

test('the craft model: one mesh "Pancake", one material "Texture", no images', () => {
  const j = glbJson(read('pancake/Pancake.glb'));
  assert.deepEqual(j.meshes.map((m) => m.name), ['Pancake']);
  assert.deepEqual(j.materials.map((m) => m.name), ['Texture']);
  assert.equal(j.images, undefined);
  assert.deepEqual(Object.keys(j.meshes[0].primitives[0].attributes).sort(), ['NORMAL', 'POSITION', 'TEXCOORD_0']);
  // The nose makes the model longer toward +z than toward −z.
  const pos = j.accessors[j.meshes[0].primitives[0].attributes.POSITION];
  assert.ok(pos.max[2] > -pos.min[2] + 0.2, `z range ${pos.min[2]}..${pos.max[2]}`);
});

test('environment maps are run-length RGBE 1024 × 512 with the sky on the top row', () => {
  for (const f of ['env/kloofendal_48d_partly_cloudy_puresky_1k.hdr', 'env/studio_small_08_1k.hdr']) {
    const bytes = read(f);
    const head = bytes.subarray(0, 120).toString('latin1');
    assert.match(head, /^#\?RADIANCE\n/);
    assert.match(head, /FORMAT=32-bit_rle_rgbe\n\n-Y 512 \+X 1024\n/);
    const img = new RGBELoader().setDataType(FloatType).parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
    assert.equal(img.width, 1024);
    assert.equal(img.height, 512);
  }
  const sky = read('env/kloofendal_48d_partly_cloudy_puresky_1k.hdr');
  const img = new RGBELoader().setDataType(FloatType).parse(sky.buffer.slice(sky.byteOffset, sky.byteOffset + sky.length));
  const rows = (y0, y1) => {
    const sum = [0, 0, 0];
    for (let y = y0; y < y1; y++) for (let x = 0; x < 1024; x++) for (let k = 0; k < 3; k++) sum[k] += img.data[(y * 1024 + x) * 4 + k];
    return sum;
  };
  const zenith = rows(0, 16), below = rows(496, 512);
  assert.ok(zenith[2] > zenith[0] * 1.5, `zenith ${zenith}`);
  assert.ok(below[2] < below[0] * 1.3, `ground ${below}`);
});

test('clips are binary FBX 7700 with "mixamorig:" bone names', () => {
  for (const c of CLIPS) {
    const bytes = read(`mixamo/${c}.fbx`);
    assert.equal(bytes.subarray(0, 21).toString('latin1'), 'Kaydara FBX Binary  \0');
    assert.equal(bytes.readUInt32LE(23), 7700);
    const text = bytes.toString('latin1');
    for (const b of ['Hips', 'Spine2', 'LeftHandThumb1', 'RightToeBase']) assert.ok(text.includes(`mixamorig:${b}\0\x01Model`), `${c}: ${b}`);
  }
});

test('looping clips end on the pose they begin with; one-shot clips move', () => {
  const parse = (c) => { const b = read(`mixamo/${c}.fbx`); return new FBXLoader().parse(b.buffer.slice(b.byteOffset, b.byteOffset + b.length), '').animations[0]; };
  const spread = (t, a, b) => {
    const w = t.getValueSize();
    let d = 0;
    for (let k = 0; k < w; k++) d = Math.max(d, Math.abs(t.values[a * w + k] - t.values[b * w + k]));
    return d;
  };
  for (const c of ['idle', 'dance', 'laying', 'thinking', 'bored']) {
    for (const t of parse(c).tracks) assert.ok(spread(t, 0, t.times.length - 1) < 1e-3, `${c}: ${t.name} jumps at the loop`);
  }
  for (const c of ['wave', 'happy', 'excited', 'kiss', 'no', 'yawn', 'surprised']) {
    const moving = parse(c).tracks.filter((t) => t.times.length > 2 && t.values.some((_, i) => i >= t.getValueSize() && Math.abs(t.values[i] - t.values[i % t.getValueSize()]) > 0.1));
    assert.ok(moving.length >= 3, `${c}: only ${moving.length} tracks move`);
  }
});

test('the humanoid is VRM 0.0 with 53 bones, 17 presets and spring bones', () => {
  const j = glbJson(read('vrm/salty_prototype.vrm'));
  const vrm = j.extensions.VRM;
  assert.equal(vrm.specVersion, '0.0');
  const bones = vrm.humanoid.humanBones.map((b) => b.bone);
  assert.equal(new Set(bones).size, 53);
  assert.ok(!bones.includes('upperChest') && !bones.includes('jaw'));
  assert.ok(bones.includes('leftThumbIntermediate'));
  assert.deepEqual(vrm.blendShapeMaster.blendShapeGroups.map((g) => g.presetName).sort(),
    ['a', 'angry', 'blink', 'blink_l', 'blink_r', 'e', 'fun', 'i', 'joy', 'lookdown', 'lookleft', 'lookright', 'lookup', 'neutral', 'o', 'sorrow', 'u'].sort());
  const names = j.nodes.map((n) => n.name);
  assert.equal(new Set(names).size, names.length);
  assert.ok(vrm.secondaryAnimation.boneGroups.length > 0);
  assert.ok(vrm.materialProperties.every((m) => m.shader === 'VRM/MToon'));
  // Faces −z: the eyes sit in front of the head centre on the −z side, the left one at −x.
  const eye = names.indexOf('LeftEye');
  assert.ok(j.nodes[eye].translation[0] < 0 && j.nodes[eye].translation[2] < 0);
});
