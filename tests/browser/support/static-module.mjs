// Loads a module of the front end (static/js) into Node for the tests of its
// pure rules. Importing the file by path would make Node 18 read it as
// CommonJS (static/ has no package.json, and must not get one: it is served
// as it is), so the source is imported as an ES module from a data: URL,
// which every Node version reads as a module. Only dependency-free modules
// can be loaded this way, which is what these tests need.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const staticDir = path.resolve(here, '..', '..', '..', 'static');

export async function importStatic(relative) {
  const source = fs.readFileSync(path.join(staticDir, relative), 'utf8');
  if (/^\s*import\s/m.test(source)) {
    throw new Error(`${relative} imports other modules and cannot be loaded on its own`);
  }
  return import(`data:text/javascript;base64,${Buffer.from(source).toString('base64')}`);
}
