// A small glTF 2.0 binary (.glb) writer: typed arrays become buffer views and accessors
// of one buffer; the JSON part is whatever the caller puts into `json`.

const COMPONENT = new Map([
  [Float32Array, 5126], [Uint32Array, 5125], [Uint16Array, 5123], [Uint8Array, 5121], [Int16Array, 5122], [Int8Array, 5120],
]);
const WIDTH = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT4: 16 };

export class GltfWriter {
  constructor(generator = 'kestrow asset generator') {
    this.json = { asset: { version: '2.0', generator }, scene: 0, scenes: [{ nodes: [] }], nodes: [], meshes: [], materials: [], accessors: [], bufferViews: [], buffers: [] };
    this.parts = [];
    this.length = 0;
  }

  view(bytes, target) {
    const pad = (4 - (this.length % 4)) % 4;
    if (pad) { this.parts.push(Buffer.alloc(pad)); this.length += pad; }
    const view = { buffer: 0, byteOffset: this.length, byteLength: bytes.byteLength };
    if (target) view.target = target;
    this.parts.push(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength));
    this.length += bytes.byteLength;
    this.json.bufferViews.push(view);
    return this.json.bufferViews.length - 1;
  }

  // data: a typed array; type: SCALAR/VEC2/VEC3/VEC4/MAT4.
  accessor(data, type, { target, minMax = false, normalized = false } = {}) {
    const width = WIDTH[type];
    const acc = {
      bufferView: this.view(data, target),
      componentType: COMPONENT.get(data.constructor),
      count: data.length / width,
      type,
    };
    if (normalized) acc.normalized = true;
    if (minMax) {
      const min = new Array(width).fill(Infinity), max = new Array(width).fill(-Infinity);
      for (let i = 0; i < data.length; i++) {
        const k = i % width;
        const v = Math.fround(data[i]);
        if (v < min[k]) min[k] = v;
        if (v > max[k]) max[k] = v;
      }
      acc.min = min;
      acc.max = max;
    }
    this.json.accessors.push(acc);
    return this.json.accessors.length - 1;
  }

  glb() {
    const bin = Buffer.concat(this.parts);
    const binPadded = Buffer.concat([bin, Buffer.alloc((4 - (bin.length % 4)) % 4)]);
    this.json.buffers = [{ byteLength: binPadded.length }];
    let text = Buffer.from(JSON.stringify(this.json), 'utf8');
    text = Buffer.concat([text, Buffer.alloc((4 - (text.length % 4)) % 4, 0x20)]);
    const header = Buffer.alloc(12);
    const total = 12 + 8 + text.length + 8 + binPadded.length;
    header.writeUInt32LE(0x46546c67, 0);
    header.writeUInt32LE(2, 4);
    header.writeUInt32LE(total, 8);
    const chunk = (len, type) => { const b = Buffer.alloc(8); b.writeUInt32LE(len, 0); b.writeUInt32LE(type, 4); return b; };
    return Buffer.concat([header, chunk(text.length, 0x4e4f534a), text, chunk(binPadded.length, 0x004e4942), binPadded]);
  }
}
