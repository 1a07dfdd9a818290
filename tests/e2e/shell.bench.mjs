// Figures of the shell, for scripts/bench.sh, each beside its floor: the bare web
// view of tests/bench, which shows the same pages and answers every message at
// once with a fixed reply.
//
// - start-up (exec to the main page's load event) and idle memory of the process
//   with its web processes: medians of a few starts, the program's and the bare
//   view's starts taking turns;
// - 1,000 sequential `status_vpn`: both running side by side, rounds of 1,000 calls
//   in each taking turns, so that load elsewhere on the machine falls on both
//   alike; the medians of the rounds and the spread of the rounds' ratios;
// - as root, the time a connect takes beyond the manager's fixed wait.
//
//   node shell.bench.mjs <address of the pages for the bare view>   prints one JSON line
//
//   MIRVAK_BENCH_RUNS     starts of each (5)
//   MIRVAK_BENCH_ROUNDS   rounds of sequential calls in each (15)

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { buildDir, descendants, launch, makeProfile, pidsOf, program, sleep } from './harness.mjs';

const [bareAddress] = process.argv.slice(2);
if (!bareAddress) {
  console.error('usage: node shell.bench.mjs <address of the pages for the bare view>');
  process.exit(2);
}
const runs = Number(process.env.MIRVAK_BENCH_RUNS ?? 5);
const rounds = Number(process.env.MIRVAK_BENCH_ROUNDS ?? 15);
const calls = 1000;
// The manager waits this long for the engine's TUN device before it looks.
const fixedConnectWaitMs = 1500;

const kinds = {
  program: { binary: program, args: ['--skip-update'] },
  bare: { binary: path.join(buildDir, 'tests/bench/mirvak_bare_webview'), args: [bareAddress] },
};

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Proportional set size in KiB: shared library pages are split between the processes.
function pssKib(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
  } catch {
    return 0;
  }
}

async function start(kind) {
  const profile = makeProfile();
  const session = await launch(profile, {}, kinds[kind].args, kinds[kind].binary);
  return { kind, profile, session };
}

async function stop({ kind, profile, session }) {
  try {
    if (kind === 'bare') await session.close();
    else await session.shutDown();
  } finally {
    profile.remove();
  }
}

// Milliseconds per call over `count` sequential `status_vpn` from the page.
async function sequentialCalls(session, count) {
  const perCall = await session.driver.executeAsyncScript(
    `const [count, done] = arguments;
     (async () => {
       const ipc = window.__MIRVAK_IPC__;
       const start = performance.now();
       for (let i = 0; i < count; i++) await ipc.invoke('status_vpn', {});
       done((performance.now() - start) / count);
     })().catch((error) => done(String(error)));`,
    count);
  if (typeof perCall !== 'number') throw new Error(`status_vpn failed: ${perCall}`);
  return perCall;
}

const figures = {
  program: { startMs: [], memoryMib: [] },
  bare: { startMs: [], memoryMib: [] },
  status: null,
  connectBeyondWaitMs: null,
};

for (let run = 0; run < runs; run++) {
  for (const kind of run % 2 === 0 ? ['program', 'bare'] : ['bare', 'program']) {
    const running = await start(kind);
    try {
      const { session, profile } = running;
      const started = Number(BigInt(readFileSync(`${session.runDir}/started`, 'utf8').trim()) / 1000n) / 1000;
      const loaded = await session.driver.executeScript(
        `const [nav] = performance.getEntriesByType("navigation");
         return performance.timeOrigin + nav.loadEventEnd;`);
      figures[kind].startMs.push(loaded - started);
      // Idle: the page settled, nothing asked of it.
      await sleep(5000);
      const [pid] = pidsOf(kinds[kind].binary, profile);
      figures[kind].memoryMib.push(descendants(pid).reduce((sum, p) => sum + pssKib(p), 0) / 1024);
    } finally {
      await stop(running);
    }
  }
}
for (const kind of ['program', 'bare']) {
  figures[kind].startMs = median(figures[kind].startMs);
  figures[kind].memoryMib = median(figures[kind].memoryMib);
}

const both = { program: await start('program'), bare: await start('bare') };
try {
  await sleep(3000);
  for (const kind of ['program', 'bare']) await sequentialCalls(both[kind].session, 200);  // warm up
  const perCall = { program: [], bare: [] };
  const ratios = [];
  for (let round = 0; round < rounds; round++) {
    for (const kind of round % 2 === 0 ? ['program', 'bare'] : ['bare', 'program']) {
      perCall[kind].push(await sequentialCalls(both[kind].session, calls));
    }
    ratios.push(perCall.program.at(-1) / perCall.bare.at(-1));
  }
  figures.status = {
    calls,
    rounds,
    programMs: median(perCall.program),
    bareMs: median(perCall.bare),
    ratioMin: Math.min(...ratios),
    ratioMax: Math.max(...ratios),
  };

  if (process.getuid() === 0) {
    const { session } = both.program;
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
  await stop(both.program);
  await stop(both.bare);
}
console.log(JSON.stringify(figures));
