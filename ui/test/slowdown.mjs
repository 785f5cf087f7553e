// How much slower than an idle machine the tests may run: the environment variable
// WEXA_TEST_SLOWDOWN (a number >= 1, default 1; scripts/test raises it when the machine is busy).
// Every ceiling a test waits against is scaled by it.

const given = Number(process.env.WEXA_TEST_SLOWDOWN || 1);
export const SLOWDOWN = Number.isFinite(given) && given >= 1 && given <= 100 ? given : 1;

/** A ceiling in milliseconds tuned on an idle machine, scaled by the slowdown factor. */
export function ceiling(ms) {
  return Math.round(ms * SLOWDOWN);
}
