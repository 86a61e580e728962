#!/usr/bin/env node
// Runs the browser tests with Node's own test runner. CTest calls it with
// KV_SERVER_BINARY (the built server) and KV_REPO_ROOT; the KVTEST_* database
// variables come from scripts/test (or from a sourced env file by hand).
// Exit status 77 tells CTest the tests were skipped for lack of databases.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function fail(message, status = 1) {
  console.error(`browser tests: ${message}`);
  process.exit(status);
}

if (!process.env.KV_SERVER_BINARY || !fs.existsSync(process.env.KV_SERVER_BINARY)) {
  fail(`server binary not found (KV_SERVER_BINARY=${process.env.KV_SERVER_BINARY || ''})`);
}
if (!fs.existsSync(path.join(here, 'node_modules', 'playwright-core'))) {
  fail('playwright-core is not installed: run scripts/bootstrap (npm install in tests/browser)');
}
const chromium = process.env.KVTEST_CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(chromium)) fail(`Chromium not found at ${chromium}: run scripts/bootstrap`);
if (!process.env.KVTEST_MYSQL_PORT || !process.env.KVTEST_PG_PORT) {
  fail('no test databases (KVTEST_MYSQL_PORT / KVTEST_PG_PORT unset): run through scripts/test', 77);
}

const files = process.argv.slice(2).length
  ? process.argv.slice(2)
  : fs.readdirSync(path.join(here, 'specs')).filter((f) => f.endsWith('.test.mjs')).sort()
    .map((f) => path.join(here, 'specs', f));
const args = ['--test'];
if (Number(process.versions.node.split('.')[0]) >= 20) args.push('--test-concurrency=2');
const result = spawnSync(process.execPath, [...args, ...files], { cwd: here, stdio: 'inherit' });
process.exit(result.status ?? 1);
