// One line of a benchmark's table: the measure, its figure, the target and
// the ratio of the two, marked OVER when the figure misses the target.
'use strict';

function line(what, value, target, unit = 'ms', width = 58) {
  const ratio = value / target;
  console.log(`${what.padEnd(width)} ${value.toFixed(1).padStart(8)} ${unit}   target ${String(target).padStart(5)} ${unit}` +
    `   ratio ${ratio.toFixed(3)}${ratio > 1 ? '  OVER' : ''}`);
}

module.exports = { line };
