// What the Chromium benchmarks share: one line of a table (the measure, its
// figure, the target and the ratio of the two, marked OVER when the figure
// misses the target), closing what a run opened, and running one.
'use strict';

function line(what, value, target, unit = 'ms', width = 58) {
  const ratio = value / target;
  console.log(`${what.padEnd(width)} ${value.toFixed(1).padStart(8)} ${unit}   target ${String(target).padStart(5)} ${unit}` +
    `   ratio ${ratio.toFixed(3)}${ratio > 1 ? '  OVER' : ''}`);
}

// The browser, the host and the sample provider of a run, closed in that order.
async function teardown({ browser, host, provider }) {
  await browser.close();
  await host.stop();
  await provider.stop();
}

// Runs a benchmark's main; a failure prints its stack and fails the run.
function run(main) {
  main().catch((e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exit(1);
  });
}

module.exports = { line, teardown, run };
