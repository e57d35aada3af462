// What the browser tests share: the tally of checks, and `grd-hub demo` as a child process that
// is started on a free port, waited for a bounded time and stopped as a service manager would.

import { spawn } from 'node:child_process';

// ---------------------------------------------------------------------------------------------
// Results

let passed = 0;
let failed = 0;

export function check(ok, what, detail = '') {
  if (ok) {
    passed += 1;
    console.log(`ok   ${what}`);
  } else {
    failed += 1;
    console.log(`FAIL ${what}${detail ? `\n     ${String(detail).split('\n').join('\n     ')}` : ''}`);
  }
  return ok;
}

export function failedCount() {
  return failed;
}

// Runs the test's main, counts an exception as a failure, prints the tally and sets the status.
export async function runTest(main) {
  try {
    await main();
  } catch (e) {
    failed += 1;
    console.log(`FAIL ${e.message}`);
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// The demo process

const running = new Set();
process.on('exit', killAll);

export class PortBusy extends Error {}

export function tail(text, lines = 12) {
  return text.trimEnd().split('\n').slice(-lines).join('\n');
}

// Starts `grd-hub demo` and resolves once it has printed the addresses of both pages:
// { child, port, mainUrl, albUrl }.
export function startDemo(hub, dir, port, startMs = 30000) {
  return new Promise((resolve, reject) => {
    const child = spawn(hub, ['demo', '--dir', dir, '--port', String(port)], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    running.add(child);
    let out = '';
    let err = '';
    let settled = false;
    const settle = (fn, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      fn(value);
    };
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      const why = `demo did not print its addresses in ${startMs} ms`;
      settle(reject, new Error(`${why}:\n${tail(err)}`));
    }, startMs);
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    // The hub logs every task on standard error: keep reading so it never blocks, keep the end.
    child.stderr.on('data', (chunk) => {
      err = (err + chunk).slice(-8000);
    });
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const main = /^main page: (\S+)$/m.exec(out);
      const alb = /^ALB page:\s+(\S+)$/m.exec(out);
      if (main && alb) settle(resolve, { child, port, mainUrl: main[1], albUrl: alb[1] });
    });
    child.on('error', (e) => settle(reject, new Error(`cannot run ${hub}: ${e.message}`)));
    child.on('exit', (code, signal) => {
      running.delete(child);
      const why = `demo ended (${signal ?? `status ${code}`}) before printing its addresses`;
      const busy = /cannot listen/.test(err);
      settle(reject, busy ? new PortBusy(why) : new Error(`${why}:\n${tail(err)}`));
    });
  });
}

// Starts the demo on a free high port; `beforeStart(port)` prepares the site for that port.
export async function startDemoOnFreePort(hub, dir, beforeStart = () => {}, startMs = 30000) {
  for (let attempt = 0; attempt < 8; attempt += 1) {
    const port = 20000 + Math.floor(Math.random() * 40000);
    beforeStart(port);
    try {
      return await startDemo(hub, dir, port, startMs);
    } catch (e) {
      if (!(e instanceof PortBusy)) throw e;
    }
  }
  throw new Error('demo found no free port in 8 tries');
}

// Stops the demo with SIGTERM, as a service manager would; resolves with its exit status.
export function stopDemo(demo, stopMs = 10000) {
  const child = demo?.child;
  if (!child || child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve(child?.exitCode ?? null);
  }
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), stopMs);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve(signal ? signal : code);
    });
    child.kill('SIGTERM');
  });
}

export function killAll() {
  for (const child of running) child.kill('SIGKILL');
  running.clear();
}
