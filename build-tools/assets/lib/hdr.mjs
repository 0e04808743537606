// Radiance RGBE (.hdr) writer: new-style run-length encoded scanlines, top row first.

function toRgbe(r, g, b, out, o) {
  const m = Math.max(r, g, b);
  if (m < 1e-32) { out[o] = out[o + 1] = out[o + 2] = out[o + 3] = 0; return; }
  let e = Math.ceil(Math.log2(m));
  let scale = 256 / 2 ** e;
  if (m * scale >= 256) { e += 1; scale /= 2; }
  out[o] = Math.floor(r * scale);
  out[o + 1] = Math.floor(g * scale);
  out[o + 2] = Math.floor(b * scale);
  out[o + 3] = e + 128;
}

function encodeChannel(values, out) {
  const n = values.length;
  let i = 0;
  while (i < n) {
    let run = 1;
    while (i + run < n && run < 127 && values[i + run] === values[i]) run++;
    if (run >= 4) {
      out.push(128 + run, values[i]);
      i += run;
      continue;
    }
    let start = i, len = 0;
    while (i < n && len < 128) {
      let r = 1;
      while (i + r < n && r < 4 && values[i + r] === values[i]) r++;
      if (r >= 4) break;
      i++; len++;
    }
    out.push(len);
    for (let k = start; k < start + len; k++) out.push(values[k]);
  }
}

// pixel(x, y) → [r, g, b] linear radiance; y = 0 is the top row.
export function encodeHdr(width, height, pixel) {
  const head = Buffer.from(`#?RADIANCE\n# made by the kestrow asset generator\nFORMAT=32-bit_rle_rgbe\n\n-Y ${height} +X ${width}\n`, 'ascii');
  const parts = [head];
  const rgbe = new Uint8Array(width * 4);
  const chan = new Uint8Array(width);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = pixel(x, y);
      toRgbe(r, g, b, rgbe, x * 4);
    }
    const out = [2, 2, (width >> 8) & 0xff, width & 0xff];
    for (let c = 0; c < 4; c++) {
      for (let x = 0; x < width; x++) chan[x] = rgbe[x * 4 + c];
      encodeChannel(chan, out);
    }
    parts.push(Buffer.from(out));
  }
  return Buffer.concat(parts);
}
