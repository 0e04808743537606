// FBX 7.x binary writer. A node is { name, props: [prop], children: [node] }; a prop is
// made with the helpers below. Arrays are stored zlib-compressed, as exporters do.
import { deflateSync } from 'node:zlib';

export const P = {
  I: (v) => ({ t: 'I', v }),
  D: (v) => ({ t: 'D', v }),
  L: (v) => ({ t: 'L', v: BigInt(v) }),
  S: (v) => ({ t: 'S', v }),
  C: (v) => ({ t: 'C', v }),
  F: (v) => ({ t: 'F', v }),
  farr: (v) => ({ t: 'f', v: Float32Array.from(v) }),
  darr: (v) => ({ t: 'd', v: Float64Array.from(v) }),
  iarr: (v) => ({ t: 'i', v: Int32Array.from(v) }),
  larr: (v) => ({ t: 'l', v: BigInt64Array.from(v, BigInt) }),
};

export const node = (name, props = [], children = []) => ({ name, props, children });

function encodeProp(p) {
  switch (p.t) {
    case 'I': { const b = Buffer.alloc(5); b.write('I'); b.writeInt32LE(p.v, 1); return b; }
    case 'D': { const b = Buffer.alloc(9); b.write('D'); b.writeDoubleLE(p.v, 1); return b; }
    case 'F': { const b = Buffer.alloc(5); b.write('F'); b.writeFloatLE(p.v, 1); return b; }
    case 'L': { const b = Buffer.alloc(9); b.write('L'); b.writeBigInt64LE(p.v, 1); return b; }
    case 'C': { const b = Buffer.alloc(2); b.write('C'); b[1] = p.v ? 1 : 0; return b; }
    case 'S': case 'R': {
      const s = Buffer.from(p.v, 'binary');
      const b = Buffer.alloc(5); b.write(p.t); b.writeUInt32LE(s.length, 1);
      return Buffer.concat([b, s]);
    }
    default: {
      const raw = Buffer.from(p.v.buffer, p.v.byteOffset, p.v.byteLength);
      const packed = deflateSync(raw, { level: 9 });
      const b = Buffer.alloc(13);
      b.write(p.t); b.writeUInt32LE(p.v.length, 1); b.writeUInt32LE(1, 5); b.writeUInt32LE(packed.length, 9);
      return Buffer.concat([b, packed]);
    }
  }
}

const NULL_RECORD = 25; // 7.5 and later: three 64-bit fields and a name length

function encodeNode(n, offset, out) {
  const props = n.props.map(encodeProp);
  const propLen = props.reduce((s, b) => s + b.length, 0);
  const name = Buffer.from(n.name, 'ascii');
  const head = Buffer.alloc(25 + name.length);
  out.push(head);
  let at = offset + head.length;
  for (const b of props) { out.push(b); at += b.length; }
  if (n.children.length > 0 || n.props.length === 0) {
    for (const c of n.children) at = encodeNode(c, at, out);
    out.push(Buffer.alloc(NULL_RECORD));
    at += NULL_RECORD;
  }
  head.writeBigUInt64LE(BigInt(at), 0);
  head.writeBigUInt64LE(BigInt(n.props.length), 8);
  head.writeBigUInt64LE(BigInt(propLen), 16);
  head[24] = name.length;
  name.copy(head, 25);
  return at;
}

const FOOT_ID = Buffer.from('fabcab09d0c8d466b176fb831cf7267e', 'hex');
const FOOT_MAGIC = Buffer.from('f85a8c6adef5d97eece90ce3758f290b', 'hex');

export function encodeFbx(nodes, version = 7700) {
  const out = [];
  const head = Buffer.alloc(27);
  head.write('Kaydara FBX Binary  \x00\x1a\x00', 'binary');
  head.writeUInt32LE(version, 23);
  out.push(head);
  let at = head.length;
  for (const n of nodes) at = encodeNode(n, at, out);
  out.push(Buffer.alloc(NULL_RECORD)); at += NULL_RECORD;
  out.push(FOOT_ID, Buffer.alloc(4)); at += 20;
  let pad = ((at + 15) & ~15) - at;
  if (pad === 0) pad = 16;
  out.push(Buffer.alloc(pad));
  const ver = Buffer.alloc(4); ver.writeUInt32LE(version, 0);
  out.push(ver, Buffer.alloc(120), FOOT_MAGIC);
  return Buffer.concat(out);
}

// Properties70 entries.
export const prop70 = {
  vec: (name, type1, type2, flag, [x, y, z]) => node('P', [P.S(name), P.S(type1), P.S(type2), P.S(flag), P.D(x), P.D(y), P.D(z)]),
  int: (name, v) => node('P', [P.S(name), P.S('int'), P.S('Integer'), P.S(''), P.I(v)]),
  enm: (name, v) => node('P', [P.S(name), P.S('enum'), P.S(''), P.S(''), P.I(v)]),
  dbl: (name, v) => node('P', [P.S(name), P.S('double'), P.S('Number'), P.S(''), P.D(v)]),
  num: (name, v, flag = 'A') => node('P', [P.S(name), P.S('Number'), P.S(''), P.S(flag), P.D(v)]),
  time: (name, v) => node('P', [P.S(name), P.S('KTime'), P.S('Time'), P.S(''), P.L(v)]),
  bool: (name, v) => node('P', [P.S(name), P.S('bool'), P.S(''), P.S(''), P.I(v ? 1 : 0)]),
  str: (name, v) => node('P', [P.S(name), P.S('KString'), P.S(''), P.S(''), P.S(v)]),
};
