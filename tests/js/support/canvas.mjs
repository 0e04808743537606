// A canvas 2D context that records what is drawn: every fill and stroke with the path
// built since the last beginPath and the drawing state at that moment.
export class RecordingContext {
  constructor() {
    this.ops = [];
    this.path = [];
    this.stack = [];
    this.state = {
      fillStyle: '#000', strokeStyle: '#000', lineWidth: 1, lineCap: 'butt',
      shadowBlur: 0, shadowColor: 'rgba(0,0,0,0)',
    };
    for (const key of Object.keys(this.state)) {
      Object.defineProperty(this, key, {
        get: () => this.state[key],
        set: (v) => { this.state[key] = v; },
      });
    }
  }
  save() { this.stack.push({ ...this.state }); this.ops.push({ op: 'save' }); }
  restore() { if (this.stack.length) this.state = this.stack.pop(); this.ops.push({ op: 'restore' }); }
  translate(x, y) { this.ops.push({ op: 'translate', args: [x, y] }); }
  rotate(a) { this.ops.push({ op: 'rotate', args: [a] }); }
  beginPath() { this.path = []; }
  closePath() { this.path.push({ op: 'closePath', args: [] }); }
  moveTo(...args) { this.path.push({ op: 'moveTo', args }); }
  lineTo(...args) { this.path.push({ op: 'lineTo', args }); }
  arc(...args) { this.path.push({ op: 'arc', args }); }
  arcTo(...args) { this.path.push({ op: 'arcTo', args }); }
  ellipse(...args) { this.path.push({ op: 'ellipse', args }); }
  quadraticCurveTo(...args) { this.path.push({ op: 'quadraticCurveTo', args }); }
  fill() { this.ops.push({ op: 'fill', path: [...this.path], state: { ...this.state } }); }
  stroke() { this.ops.push({ op: 'stroke', path: [...this.path], state: { ...this.state } }); }
  drawn() { return this.ops.filter((o) => o.op === 'fill' || o.op === 'stroke'); }
  clear() { this.ops = []; }
}
