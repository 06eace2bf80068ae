// The package as a user gets it: `npm pack`, installed from the file into a fresh project
// (no network), used through `import` and `require` as its README shows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { PACKAGE } from './support.mjs';

const work = mkdtempSync(join(tmpdir(), 'jls-package-'));
after(() => rmSync(work, { recursive: true, force: true }));

const npm = (args, cwd) => execFileSync('npm', [...args, '--offline', '--no-audit', '--no-fund', '--loglevel=error'],
  { cwd, encoding: 'utf8', env: { ...process.env, npm_config_cache: join(work, 'npm-cache') } });

test('npm pack makes a package that a fresh project installs and uses', () => {
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', work], PACKAGE));
  assert.deepEqual(packed.files.map((f) => f.path).sort(),
    ['LICENSE', 'README.md', 'demo.html', 'index.d.ts', 'jls-nosimd.wasm', 'jls.cjs', 'jls.js', 'jls.wasm', 'package.json']);

  const project = join(work, 'project');
  execFileSync('mkdir', ['-p', project]);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'consumer', private: true }));
  npm(['install', join(work, packed.filename)], project);

  const use = `
    const pixels = Uint8Array.from({ length: 48 }, (_, i) => (i * 7) % 256);
    const stream = jls.encode(pixels, { width: 4, height: 4, components: 3, interleave: 'sample' });
    const image = jls.decode(stream);
    let refused = '';
    try { jls.decode(stream.subarray(0, 20)); } catch (error) { refused = error instanceof JlsError && error.code; }
    console.log(JSON.stringify({ same: image.pixels.join() === pixels.join(), interleave: image.interleave, refused }));`;
  writeFileSync(join(project, 'esm.mjs'), `import createJls, { JlsError } from 'jls-wasm';\nconst jls = await createJls();\n${use}`);
  writeFileSync(join(project, 'cjs.cjs'),
    `const createJls = require('jls-wasm');\nconst { JlsError } = createJls;\ncreateJls().then((jls) => {${use}});`);
  for (const script of ['esm.mjs', 'cjs.cjs']) {
    const result = JSON.parse(execFileSync(process.execPath, [script], { cwd: project, encoding: 'utf8' }));
    assert.deepEqual(result, { same: true, interleave: 2, refused: 'JLS_ERROR_INVALID_STREAM' }, script);
  }
});
