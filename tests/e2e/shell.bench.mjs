// Figures of the shell, for scripts/bench.sh: start-up (exec to the main
// page's load event) and idle memory of the process with its web processes
// (medians of a few starts), 1,000 sequential `status_vpn` and, as root, the
// time a connect takes beyond the manager's fixed wait. Run once for the program and once for the bare web
// view of tests/bench (MIRVAK_PROGRAM), which answers every message at once.
//
//   node shell.bench.mjs program|bare [address]     prints one JSON line

import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { launch, makeProfile, program, sleep } from './harness.mjs';

const [kind, address] = process.argv.slice(2);
const runs = Number(process.env.MIRVAK_BENCH_RUNS ?? 5);
const calls = 1000;
// The manager waits this long for the engine's TUN device before it looks.
const fixedConnectWaitMs = 1500;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function pidsOf(exe, profile) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== exe) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`XDG_DATA_HOME=${profile.dataHome}`)) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try {
      for (const task of readdirSync(`/proc/${all[i]}/task`)) {
        const text = readFileSync(`/proc/${all[i]}/task/${task}/children`, 'utf8').trim();
        if (text) all.push(...text.split(/\s+/).map(Number));
      }
    } catch {
      // gone meanwhile
    }
  }
  return all;
}

// Proportional set size in KiB: shared library pages are split between the processes.
function pssKib(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
  } catch {
    return 0;
  }
}

// Milliseconds per call: the fastest of a few batches of sequential calls, so
// that a moment of load elsewhere on the machine does not make the figure.
async function sequentialCalls(session, cmd, args) {
  return session.driver.executeAsyncScript(
    `const [cmd, args, count, done] = arguments;
     (async () => {
       const ipc = window.__MIRVAK_IPC__;
       for (let i = 0; i < 50; i++) await ipc.invoke(cmd, args);  // warm up
       let best = Infinity;
       for (let batch = 0; batch < 5; batch++) {
         const start = performance.now();
         for (let i = 0; i < count; i++) await ipc.invoke(cmd, args);
         best = Math.min(best, (performance.now() - start) / count);
       }
       done(best);
     })().catch((error) => done(String(error)));`,
    cmd, args, calls);
}

const figures = { kind, startMs: [], memoryMib: [], statusMs: null, connectBeyondWaitMs: null };
for (let run = 0; run < runs; run++) {
  const profile = makeProfile();
  const session = await launch(profile, {}, kind === 'bare' ? [address] : ['--skip-update']);
  try {
    const started = Number(BigInt(readFileSync(`${session.runDir}/started`, 'utf8').trim()) / 1000n) / 1000;
    const loaded = await session.driver.executeScript(
      `const [nav] = performance.getEntriesByType("navigation");
       return performance.timeOrigin + nav.loadEventEnd;`);
    figures.startMs.push(loaded - started);

    // Idle: the page settled, nothing asked of it.
    await sleep(5000);
    const [pid] = pidsOf(program, profile);
    figures.memoryMib.push(descendants(pid).reduce((sum, p) => sum + pssKib(p), 0) / 1024);
    if (run !== runs - 1) continue;

    const perCall = await sequentialCalls(session, 'status_vpn', {});
    figures.statusMs = perCall;

    if (kind === 'program' && process.getuid() === 0) {
      const elapsed = await session.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const start = performance.now();
         window.__MIRVAK_IPC__.invoke('connect_vpn', {
           vpnMode: 'transparent', uuid: '0b7f1c2e-5a4d-4e21-9c1a-3f6e8d2b7a10',
           serverIp: '127.0.0.1', serverPort: '443', domains: [], processes: [],
           smartMode: false, protocol: 'vless',
         }).then(() => done(performance.now() - start), (error) => done(JSON.stringify(error)));`);
      figures.connectBeyondWaitMs = typeof elapsed === 'number' ? elapsed - fixedConnectWaitMs : elapsed;
      await session.invoke('disconnect_vpn');
    }
  } finally {
    if (kind === 'bare') await session.close();
    else await session.shutDown();
    profile.remove();
  }
}
figures.startMs = median(figures.startMs);
figures.memoryMib = median(figures.memoryMib);
console.log(JSON.stringify(figures));
