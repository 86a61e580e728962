// Starts the real `devoluciones` binary for a browser test, the way the C++
// integration tests do: its own copy of the binary in a temporary folder
// (its own data folder, config.json and open-list state), a configuration
// share pointing at the throw-away databases, a folder standing for drive Z:,
// the repository as resource folder (so static/ is served from the source
// tree), a stand-in xdg-open first on PATH, and a clean environment.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = process.env.KV_REPO_ROOT || path.resolve(here, '..', '..', '..');

export function serverBinary() {
  const binary = process.env.KV_SERVER_BINARY;
  if (!binary) throw new Error('KV_SERVER_BINARY is not set (run the tests through ctest or tests/browser/run.mjs)');
  return binary;
}

export function dbEnv() {
  const e = process.env;
  return {
    mysql: {
      host: e.KVTEST_MYSQL_HOST || '127.0.0.1',
      port: Number(e.KVTEST_MYSQL_PORT || 0),
      user: e.KVTEST_MYSQL_USER || 'kv',
      password: e.KVTEST_MYSQL_PASSWORD || 'kvpass',
      database: e.KVTEST_MYSQL_DATABASE || 'cds_servicio',
    },
    pg: {
      host: e.KVTEST_PG_HOST || '127.0.0.1',
      port: Number(e.KVTEST_PG_PORT || 0),
      user: e.KVTEST_PG_USER || 'kv',
      password: e.KVTEST_PG_PASSWORD || 'kvpass',
      database: e.KVTEST_PG_DATABASE || 'logistica',
    },
  };
}

// The share's two PHP files for a pair of databases.
export function shareFiles(db = dbEnv()) {
  return {
    'mysql.php': `<?php\n$host = "${db.mysql.host}";\n$port = ${db.mysql.port};\n$user = "${db.mysql.user}";\n` +
      `$pass = "${db.mysql.password}";\n$db_name = "${db.mysql.database}";\n`,
    'postgresql.php': `<?php\n$hostpgl = '${db.pg.host}';\n$port = ${db.pg.port};\n$userpgl = '${db.pg.user}';\n` +
      `$passpgl = '${db.pg.password}';\n$db = '${db.pg.database}';\n`,
  };
}

// A port that nothing uses on any of the machine's addresses at the moment
// of asking (the server listens on all of them; a port free on loopback may
// be taken on the network address, by a browser's own connection to it).
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.unref();
    probe.on('error', reject);
    probe.listen(0, '0.0.0.0', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// options.share: file name -> content over the default share files;
// options.env: extra environment variables. A port taken between asking
// and listening (other tests run on the machine at the same time) is given
// up for another.
export async function startServer(options = {}) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await startServerOnce(options);
    } catch (error) {
      if (attempt >= 3 || !/No se pudo escuchar en el puerto/.test(error.message)) throw error;
    }
  }
}

async function startServerOnce(options) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kv-browser-'));
  const app = path.join(root, 'app');
  const share = path.join(root, 'share');
  const driveZ = path.join(root, 'z');
  const bin = path.join(root, 'bin');
  for (const dir of [app, share, driveZ, bin]) fs.mkdirSync(dir, { recursive: true });
  const binary = path.join(app, 'devoluciones');
  fs.copyFileSync(serverBinary(), binary);
  fs.chmodSync(binary, 0o755);
  for (const [name, content] of Object.entries({ ...shareFiles(), ...(options.share || {}) })) {
    if (content) fs.writeFileSync(path.join(share, name), content);
  }
  const opened = path.join(root, 'opened_urls.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });

  const port = await freePort();
  const env = {
    PATH: `${bin}:/usr/local/bin:/usr/bin:/bin`,
    HOME: root,
    LANG: 'C.UTF-8',
    KVDEV_NETWORK_ROOT: share,
    KVDEV_DRIVE_Z: driveZ,
    KVDEV_RESOURCE_DIR: repoRoot,
    KV_DEVOLUCIONES_PORT: String(port),
    ...(process.env.TZ ? { TZ: process.env.TZ } : {}),
    ...(options.env || {}),
  };
  const stdout = fs.openSync(path.join(root, 'stdout.txt'), 'w');
  const stderr = fs.openSync(path.join(root, 'stderr.txt'), 'w');
  const child = spawn(binary, [], { cwd: app, env, stdio: ['ignore', stdout, stderr], detached: true });
  let exited = null;
  child.on('exit', (code, signal) => { exited = code ?? signal; });

  const server = {
    root,
    port,
    pid: child.pid,
    url: `http://127.0.0.1:${port}`,
    appDir: app,
    shareDir: share,
    driveZ,
    exportDir: path.join(app, 'data', 'exports'),
    reportsDir: path.join(app, 'data', 'exports', 'reportes'),
    networkReturnsDir: path.join(driveZ, 'POSTVENTA', 'Devoluciones'),
    log: () => fs.readFileSync(path.join(root, 'stderr.txt'), 'utf8'),
    async stop() {
      if (exited === null) {
        try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
        await new Promise((resolve) => (exited !== null ? resolve() : child.once('exit', resolve)));
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };

  // Ready when the port answers; a process that ends first failed to start.
  for (let attempt = 0; attempt < 750; attempt += 1) {
    if (await portAnswers(port)) return server;
    if (exited !== null) {
      const output = fs.readFileSync(path.join(root, 'stdout.txt'), 'utf8') + server.log();
      fs.rmSync(root, { recursive: true, force: true });
      throw new Error(`the server ended at start-up (${exited}):\n${output}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await server.stop();
  throw new Error('the server did not start listening');
}

// Writes a returns list file the way the server writes them (UTF-8 with
// byte-order mark, CR LF), for tests that need stored lists.
export function writeList(dir, name, rows) {
  const header = ['N° Interno', 'Orden de Compra', 'Nombre Cliente', 'User', 'Destino', 'Estado', 'Cantidad', 'Código/SKU', 'Nombre Producto'];
  const cell = (v) => {
    const s = String(v ?? '');
    return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
  };
  const lines = [header, ...rows].map((r) => r.map(cell).join(',') + '\r\n').join('');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, name), '\ufeff' + lines);
}
