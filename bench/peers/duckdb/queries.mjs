// The queries benchmark's table and its queries in DuckDB (in memory), for a
// side-by-side comparison with bench/queries: the same generated table
// f(k int, v bigint, d int, s varchar, dt date, w bigint, x double, e date,
// m decimal(18,2), y double, g bigint, z double, u double) of N rows (g =
// (i * 4099 + 12345) % 10^6: 10^6 groups, each row 4,099 groups away from
// the one before; z of w = i * 7919 % 10^7: (1 + (w % 2^20) / 2^20) *
// 2^(w % 200 - 100), negative when w / 200 is odd: about 200 binary orders,
// 10^7 distinct values) with the dimension tables dk(k int, g varchar) of 1,000 rows (k = j,
// g = 'g' || (j % 25)) and dv(v bigint, c int) of 100,000 rows (v = j,
// c = j % 100), for the queries j1 to j4 dks(k int, s varchar, h int) of
// 10,000 rows keyed on (k, s) (k = j % 1000, s = 's' || j, h = j % 7) and
// dk2(k int, g varchar) of 500 rows (k = 2 j, g = 'g' || (2 j % 25)), the
// same thread count, each query run once to warm up and
// then 5 times, the median printed. A run's time ends when every result row
// has been read into memory (runAndReadAll); the rows are turned into
// JavaScript values and checked afterwards, against values computed from the
// generator; a wrong answer fails the run (exit status 1).
//
//   node queries.mjs [N] [threads]      (defaults 50000000 and 8)
//
// Standard output: "q<n>\t<ms>" per query, "j1\t<ms>" to "j4\t<ms>" after the
// join queries, "w<n>\t<ms>" after q12, then "a1\t<ms>" to "a10\t<ms>", then
// "r1\t<ms>" to "r6\t<ms>", then "d1\t<ms>" to "d5\t<ms>" and "a11\t<ms>", then
// "s1\t<ms>" to "s5\t<ms>", in query order, then "load\t<ms>"; progress goes
// to standard error.
// QUERIES_ONLY (e.g. "2,4,a3", as bench/queries takes it) runs only the
// named queries.
import { DuckDBInstance } from '@duckdb/node-api';

const rows = Number(process.argv[2] ?? 50000000);
const threads = Number(process.argv[3] ?? 8);
const kRuns = 5;
if (!Number.isSafeInteger(rows) || rows < 1 || !Number.isSafeInteger(threads) || threads < 1) {
  console.error('usage: node queries.mjs [rows >= 1] [threads >= 1]');
  process.exit(2);
}

// Row i of the table.
const gen = {
  k: (i) => i % 1000,
  v: (i) => (i * 7) % 100000,
  d: (i) => i % 37,
  s: (i) => 's' + (i % 5000),
  dtDays: (i) => i % 1500,  // days after 2020-01-01
  // --- the high-cardinality columns (queries a1 to a10) ---
  w: (i) => Number((BigInt(i) * 7919n) % 10000000n),
  x: (i) => ((i * 3) % 1000000) / 4,
  // --- end of the high-cardinality columns ---
  eDays: (i) => (i * 7919) % 1000000,  // days after 1800-01-01; exact: i * 7919 < 2^53
  // --- the Decimal and the distinct double (queries d1 to d5, a11) ---
  mCents: (i) => ((i * 7883) % 10000000) - 5000000,  // m in cents: 10^7 values, -50000.00 to 49999.99
  y: (i) => i * 1.25 + 0.1,  // 1.25 i is exact, so each y is rounded once
  // --- end of the Decimal and the distinct double ---
  // --- the group column and the wide double (queries s1 to s5) ---
  g: (i) => (i * 4099 + 12345) % 1000000,  // exact: i * 4099 < 2^53
  z: (i) => zOfW((i * 7919) % 10000000),  // exact: i * 7919 < 2^53
  // --- end of the group column and the wide double ---
  // The distinct double in random row order (queries s1u to s4u): a value
  // of its own per row, as y, but not in the rows' order.
  u: (i) => ((i * 7919 + 12345) % rows) * 1.25 + 0.1,  // exact: i * 7919 < 2^53
};
// --- the wide double ---
// 2^(k - 100) for k = 0 to 199, each made by exact halvings and doublings.
const kPowers = Array.from({ length: 200 }, (_, k) => {
  let p = 1;
  for (let n = k; n < 100; ++n) p /= 2;
  for (let n = 100; n < k; ++n) p *= 2;
  return p;
});
function zOfW(w) {
  const magnitude = (1 + (w % 1048576) / 1048576) * kPowers[w % 200];
  return w % 400 < 200 ? magnitude : -magnitude;  // negative when w / 200 is odd
}
// --- end of the wide double ---
const kEpochTo2020 = 18262;  // days from 1970-01-01 to 2020-01-01
const kEpochTo1800 = Date.UTC(1800, 0, 1) / 86400000;  // negative: 1800-01-01 lies before 1970

// Answers computed directly from the generator.
function expected() {
  const e = { q1: 0, q2: new Map(), q3: new Map(), q4: [], q5: 0, q6: 0 };
  const sum = new Float64Array(1000);
  const cnt = new Float64Array(1000);
  const maxByS = new Float64Array(5000).fill(-1);
  const likeS = new Uint8Array(5000);
  for (let j = 0; j < 5000; ++j) likeS[j] = String(j).startsWith('12') ? 1 : 0;
  const top = [];
  for (let i = 0; i < rows; ++i) {
    const v = gen.v(i);
    if (gen.d(i) === 5 && v < 5000) ++e.q1;
    sum[i % 1000] += v;
    cnt[i % 1000] += 1;
    if (v > maxByS[i % 5000]) maxByS[i % 5000] = v;
    e.q6 += likeS[i % 5000];
  }
  for (let k = 0; k < Math.min(rows, 1000); ++k) e.q2.set(k, [sum[k], cnt[k]]);
  for (let j = 0; j < Math.min(rows, 5000); ++j) e.q3.set('s' + j, maxByS[j]);
  // The 10 largest v: values descend from 99999; each value's rows are known.
  for (let v = 99999; v >= 0 && top.length < 10; --v) {
    for (const i of rowsOfV(v)) {
      if (top.length < 10) top.push(v);
    }
  }
  e.q4 = top;
  e.q5 = Math.min(rows, 5000);
  expectedA(e);
  windowAnswers(e);
  // --- queries w1 to w4 ---
  wAnswers(e);
  // --- end of queries w1 to w4 ---
  // --- queries q9b to q9d ---
  q9VariantAnswers(e);
  // --- end of queries q9b to q9d ---
  joinAnswers(e);
  expectedJ(e);
  // --- queries r1 to r6 ---
  expectedR(e);
  // --- end of queries r1 to r6 ---
  // --- queries d1 to d5 ---
  expectedD(e);
  // --- end of queries d1 to d5 ---
  // --- queries s1 to s5 ---
  expectedS(e);
  // --- end of queries s1 to s5 ---
  return e;
}

// --- queries r1 to r6 (a group without rows: -1) ---
// Days after 1800-01-01 of a date.
function daysFrom1800(year, month, day) {
  return Date.UTC(year, month - 1, day) / 86400000 - kEpochTo1800;
}

function expectedR(e) {
  e.r1 = 0;
  e.r2 = 0;
  e.r3 = 0;
  e.r4 = new Float64Array(37);
  e.r5 = 0;
  e.r6 = new Float64Array(1000);
  const r6count = new Float64Array(1000);
  const r5lo = daysFrom1800(2500, 1, 1);
  const r5hi = daysFrom1800(2999, 12, 31);
  const r6lo = daysFrom1800(4000, 1, 1);
  for (let i = 0; i < rows; ++i) {
    const w = (i * 7919) % 10000000;
    const quarters = (i * 3) % 1000000;
    const days = gen.eDays(i);
    if (w < 1000000) ++e.r1;
    if (w >= 2500000 && w <= 4999999) e.r2 += gen.v(i);
    if (quarters >= 800000) ++e.r3;
    if (quarters < 200000) ++e.r4[gen.d(i)];
    if (days >= r5lo && days <= r5hi) ++e.r5;
    if (days >= r6lo) { e.r6[gen.k(i)] += gen.v(i); ++r6count[gen.k(i)]; }
  }
  e.r4groups = 0;
  for (let d = 0; d < 37; ++d) {
    if (e.r4[d] === 0) e.r4[d] = -1; else ++e.r4groups;
  }
  e.r6groups = 0;
  for (let k = 0; k < 1000; ++k) {
    if (r6count[k] === 0) e.r6[k] = -1; else ++e.r6groups;
  }
}

const checksR = {
  r1(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.r1) fail('r1', `count ${got}, expected ${e.r1}`);
  },
  r2(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.r2) fail('r2', `sum ${got}, expected ${e.r2}`);
  },
  r3(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.r3) fail('r3', `count ${got}, expected ${e.r3}`);
  },
  r4(result, e) { checkKeyed('r4', result, e.r4, e.r4groups, false); },
  r5(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.r5) fail('r5', `count ${got}, expected ${e.r5}`);
  },
  r6(result, e) { checkKeyed('r6', result, e.r6, e.r6groups, false); },
};
// --- end of queries r1 to r6 ---

// --- queries d1 to d5, a11 (sums in cents, BigInt where they pass 2^53) ---
// The cents of a DECIMAL answer (a DuckDBDecimalValue of any scale), or null.
function cents(value) {
  if (value === null || typeof value !== 'object' || typeof value.value !== 'bigint') return null;
  const scale = Number(value.scale);
  return scale >= 2 ? value.value / 10n ** BigInt(scale - 2) : value.value * 10n ** BigInt(2 - scale);
}

function expectedD(e) {
  e.d2 = new Array(Math.min(rows, 1000)).fill(0);
  e.d3 = [0, 0];
  e.d4 = 0n;
  let total = 0;
  let product = 0;
  // Partition k's rows are i = k + 1000 j, whose v depends on j % 100 alone:
  // a row's running sum is the sum of m over its partition's rows of v up to
  // its own (its peers included).
  const groups = Math.min(rows, 1000) * 100;
  const groupRows = new Float64Array(groups);
  const groupCents = new Float64Array(groups);
  for (let i = 0; i < rows; ++i) {
    const m = gen.mCents(i);
    total += m;
    e.d2[i % 1000] += m;
    if ((i * 7919) % 10000000 < 5000000) { e.d3[0] += m; ++e.d3[1]; }  // w; exact: i * 7919 < 2^53
    product += m * gen.v(i);  // below 2^53 over 1,000 rows
    if (i % 1000 === 999) { e.d4 += BigInt(product); product = 0; }
    const g = (i % 1000) * 100 + (Math.floor(i / 1000) % 100);
    ++groupRows[g];
    groupCents[g] += m;
  }
  e.d1 = BigInt(total);
  e.d4 += BigInt(product);
  e.d5 = 0n;
  for (let k = 0; k < Math.min(rows, 1000); ++k) {
    const js = [];
    for (let j = 0; j < 100; ++j) if (groupRows[k * 100 + j] > 0) js.push(j);
    js.sort((a, b) => gen.v(k + 1000 * a) - gen.v(k + 1000 * b));
    let running = 0n;
    for (const j of js) {
      running += BigInt(groupCents[k * 100 + j]);
      e.d5 += running * BigInt(groupRows[k * 100 + j]);
    }
  }
}

// The correctly rounded sum of y: each y is a multiple of 2^-56 (0.1's
// unit in the last place, the finest among them), so the total is exact in
// a BigInt of such units, and Number rounds it once. Computed when a11 is
// checked.
function exactSumY(value = gen.y) {
  let units = 0n;
  for (let i = 0; i < rows; ++i) units += BigInt(value(i) * 2 ** 56);
  return Number(units) / 2 ** 56;
}

const checksD = {
  d1(result, e) {
    checkRows('d1', result, 1);
    if (cents(result[0][0]) !== e.d1) fail('d1', `sum ${result[0][0]}, expected ${e.d1} cents`);
  },
  d2(result, e) {
    checkRows('d2', result, e.d2.length);
    const seen = new Set();
    for (const [key, sum] of result) {
      const k = Number(key);
      if (!(k >= 0 && k < e.d2.length) || seen.has(k) || cents(sum) !== BigInt(e.d2[k])) {
        fail('d2', `group ${key}: ${sum}`);
      }
      seen.add(k);
    }
  },
  d3(result, e) {
    checkRows('d3', result, 1);
    // DuckDB's avg of a DECIMAL is a DOUBLE.
    const got = Number(result[0][0]);
    const want = e.d3[0] / 100 / e.d3[1];
    if (!(Math.abs(got - want) <= 1e-9 * Math.max(1, Math.abs(want)))) fail('d3', `avg ${got}, expected ${want}`);
  },
  d4(result, e) {
    checkRows('d4', result, 1);
    if (cents(result[0][0]) !== e.d4) fail('d4', `sum ${result[0][0]}, expected ${e.d4} cents`);
  },
  d5(result, e) {
    checkRows('d5', result, 1);
    if (cents(result[0][0]) !== e.d5) fail('d5', `sum ${result[0][0]}, expected ${e.d5} cents`);
  },
  a11(result, e) {
    checkRows('a11', result, 1);
    // DuckDB adds doubles in an order of its own: its sum is near the exact
    // one, not equal to it.
    if (e.a11 === undefined) e.a11 = exactSumY();
    const got = Number(result[0][0]);
    if (!(Math.abs(got - e.a11) <= 1e-9 * Math.abs(e.a11))) fail('a11', `sum ${got}, expected ${e.a11}`);
  },
};
// --- end of queries d1 to d5, a11 ---

// --- queries s1 to s5 ---
// Per g: the rows, the sum of y (a plain sum of positive values: within
// 2^-53 times the group's rows of the exact one, far inside the 1e-9 that
// DuckDB's sums are checked to) and the cents of m (exact).
function expectedS(e) {
  const groups = 1000000;
  e.sRows = new Float64Array(groups);
  e.sSum = new Float64Array(groups);
  e.sCents = new Float64Array(groups);
  e.suSum = new Float64Array(groups);
  e.sGroups = 0;
  e.a12 = 0;
  for (let i = 0; i < rows; ++i) {
    const g = gen.g(i);
    if (e.sRows[g]++ === 0) ++e.sGroups;
    e.sSum[g] += gen.y(i);
    e.suSum[g] += gen.u(i);
    e.a12 += (i * 7919) % 10000000;  // exact: below 2^53
    e.sCents[g] += gen.mCents(i);  // exact: below 2^53
  }
}

// The exact sample variance of y: each y is a multiple of 2^-56, so the
// totals of y and of its squares are exact BigInts of 2^-56 and 2^-112
// units, and (n S2 - S1^2) / (n (n - 1)) is rounded only in its last
// division. Computed when s3 is checked.
function exactVarianceY(value = gen.y) {
  let s1 = 0n;
  let s2 = 0n;
  for (let i = 0; i < rows; ++i) {
    const units = BigInt(value(i) * 2 ** 56);
    s1 += units;
    s2 += units * units;
  }
  const n = BigInt(rows);
  return Number(n * s2 - s1 * s1) / 2 ** 112 / Number(n * (n - 1n));
}

// The exact sum of z rounded once: the z of one binary order are
// (2^20 + w % 2^20) units of 2^(w % 200 - 120), whose exact total per order
// a Number holds (below 2^53); the orders meet in a BigInt of 2^-120 units.
function exactSumZ() {
  const byOrder = new Float64Array(200);
  for (let i = 0; i < rows; ++i) {
    const w = (i * 7919) % 10000000;  // exact: i * 7919 < 2^53
    const units = 1048576 + (w % 1048576);
    byOrder[w % 200] += w % 400 < 200 ? units : -units;
  }
  let total = 0n;
  for (let k = 0; k < 200; ++k) total += BigInt(byOrder[k]) << BigInt(k);
  return Number(total) / 2 ** 120;
}

// |got - want| within 1e-9 of |want|.
function near(got, want) {
  return Math.abs(got - want) <= 1e-9 * Math.abs(want);
}

// One row per group of g with rows, each once, whose values right(g, row)
// accepts.
function checkByG(query, result, e, right) {
  checkRows(query, result, e.sGroups);
  const seen = new Uint8Array(e.sRows.length);
  for (const row of result) {
    const g = Number(row[0]);
    if (!(g >= 0 && g < seen.length) || seen[g] || e.sRows[g] === 0 || !right(g, row)) fail(query, `group ${row}`);
    seen[g] = 1;
  }
}

// --- query v1 ---
// Per g: the sample variance of y, two passes in doubles (the mean, then the
// squares about it: within a few 2^-53 of the exact one, as the groups'
// values spread far wider than their last places). Computed when v1 is
// checked.
function varianceByG(e) {
  const mean = new Float64Array(e.sRows.length);
  for (let g = 0; g < mean.length; ++g) mean[g] = e.sSum[g] / e.sRows[g];
  const squares = new Float64Array(e.sRows.length);
  for (let i = 0; i < rows; ++i) {
    const g = gen.g(i);
    const d = gen.y(i) - mean[g];
    squares[g] += d * d;
  }
  for (let g = 0; g < squares.length; ++g) squares[g] /= e.sRows[g] - 1;
  return squares;
}

const checksV = {
  v1(result, e) {
    if (e.v1 === undefined) e.v1 = varianceByG(e);
    // A group of one row has no sample variance (NULL).
    checkByG('v1', result, e, (g, [, v]) => (e.sRows[g] < 2 ? v === null : near(Number(v), e.v1[g])));
  },
};
// --- end of query v1 ---

const checksS = {
  s1(result, e) { checkByG('s1', result, e, (g, [, sum]) => near(Number(sum), e.sSum[g])); },
  s2(result, e) { checkByG('s2', result, e, (g, [, avg]) => near(Number(avg), e.sSum[g] / e.sRows[g])); },
  s3(result, e) {
    checkRows('s3', result, 1);
    if (e.s3 === undefined) e.s3 = exactVarianceY();
    const got = Number(result[0][0]);
    if (!near(got, e.s3)) fail('s3', `var_samp ${got}, expected ${e.s3}`);
  },
  s4(result, e) {
    checkRows('s4', result, 1);
    // DuckDB adds the doubles in an order of its own, rounding each
    // addition, and the total of z is about 1 / 320,000 of the sum of their
    // magnitudes; yet DuckDB's sums came within 5e-12 of the exact total
    // (ten runs each at 10^7 and 5 * 10^7 rows, 8 threads), well inside 1e-9.
    if (e.s4 === undefined) e.s4 = exactSumZ();
    const got = Number(result[0][0]);
    if (!near(got, e.s4)) fail('s4', `sum ${got}, expected ${e.s4}`);
  },
  s5(result, e) { checkByG('s5', result, e, (g, [, sum]) => cents(sum) === BigInt(e.sCents[g])); },
  // s1 to s3 and a11 over u.
  s1u(result, e) { checkByG('s1u', result, e, (g, [, sum]) => near(Number(sum), e.suSum[g])); },
  s2u(result, e) { checkByG('s2u', result, e, (g, [, avg]) => near(Number(avg), e.suSum[g] / e.sRows[g])); },
  s3u(result, e) {
    checkRows('s3u', result, 1);
    if (e.s3u === undefined) e.s3u = exactVarianceY(gen.u);
    const got = Number(result[0][0]);
    if (!near(got, e.s3u)) fail('s3u', `var_samp ${got}, expected ${e.s3u}`);
  },
  s4u(result, e) {
    checkRows('s4u', result, 1);
    if (e.s4u === undefined) e.s4u = exactSumY(gen.u);
    const got = Number(result[0][0]);
    if (!near(got, e.s4u)) fail('s4u', `sum ${got}, expected ${e.s4u}`);
  },
  a12(result, e) {
    checkRows('a12', result, 1);
    const got = Number(result[0][0]);
    if (got !== e.a12) fail('a12', `sum ${got}, expected ${e.a12}`);
  },
};
// --- end of queries s1 to s5 ---

// --- queries a1 to a10 ---
function expectedA(e) {
  e.a1 = 0;
  const nd = Math.min(rows, 37);
  e.a2 = { sum: new Float64Array(nd), min: new Float64Array(nd).fill(Infinity),
           max: new Float64Array(nd).fill(-Infinity), count: new Float64Array(nd) };
  e.a3 = new Float64Array(Math.min(rows, 1000)).fill(-1);
  e.a4 = Math.min(rows, 10000000);
  e.a5 = [];
  e.a6 = 0;
  const ns = Math.min(rows, 5000);
  const sHasK = new Uint8Array(ns * 1000);
  e.a7 = new Float64Array(ns);
  e.a8 = new Uint8Array(10000000);
  e.a8groups = 0;
  e.a10 = new Float64Array(Math.min(rows, 1000));
  for (let i = 0; i < rows; ++i) {
    const v = gen.v(i);
    const d = gen.d(i);
    const k = gen.k(i);
    const w = (i * 7919) % 10000000;  // exact: i * 7919 < 2^53
    e.a1 += v;
    e.a2.sum[d] += v;
    if (v < e.a2.min[d]) e.a2.min[d] = v;
    if (v > e.a2.max[d]) e.a2.max[d] = v;
    e.a2.count[d] += 1;
    if (w > e.a3[k]) e.a3[k] = w;
    if (d === 1) e.a5.push([v, k, i % 5000]);
    e.a6 += gen.x(i);
    e.a10[k] += gen.x(i);
    const pair = (i % 5000) * 1000 + k;
    if (sHasK[pair] === 0) { sHasK[pair] = 1; e.a7[i % 5000] += 1; }
    if (d < 20) { if (e.a8[w]++ === 0) ++e.a8groups; }
  }
  e.a5.sort(compareTriples);
}

function compareTriples(a, b) {
  return a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
}

// The s number of a text "s<number>", or -1.
function sNumber(s) {
  return /^s(0|[1-9][0-9]{0,3})$/.test(s) ? Number(s.slice(1)) : -1;
}

// Two integer columns: a key below want.length (each once) and its value,
// which must be want[key] (never 0 when zeroAbsent).
function checkKeyed(query, result, want, groups, zeroAbsent) {
  checkRows(query, result, groups);
  const seen = new Uint8Array(want.length);
  for (const [key, value] of result) {
    const k = Number(key);
    const v = Number(value);
    if (!(k >= 0 && k < want.length) || seen[k] || want[k] !== v || (zeroAbsent && v === 0)) {
      fail(query, `group ${key}: ${value}`);
    }
    seen[k] = 1;
  }
}

const checksA = {
  a1(result, e) {
    checkRows('a1', result, 1);
    const [sum, count] = result[0].map(Number);
    if (sum !== e.a1 || count !== rows) fail('a1', `${sum}, ${count}`);
  },
  a2(result, e) {
    checkRows('a2', result, e.a2.count.length);
    const seen = new Set();
    for (const row of result) {
      const [d, sum, min, max, count] = row.map(Number);
      if (seen.has(d) || !(d >= 0 && d < e.a2.count.length) || sum !== e.a2.sum[d] || min !== e.a2.min[d] ||
          max !== e.a2.max[d] || count !== e.a2.count[d]) {
        fail('a2', `group ${row}`);
      }
      seen.add(d);
    }
  },
  a3(result, e) { checkKeyed('a3', result, e.a3, e.a3.length, false); },
  a4(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.a4) fail('a4', `count ${got}, expected ${e.a4}`);
  },
  a5(result, e) {
    checkRows('a5', result, e.a5.length);
    const got = result.map(([k, v, s], n) => {
      if (Number(v) !== e.a5[n][0]) fail('a5', `row ${n}: v ${v}, expected ${e.a5[n][0]}`);
      return [Number(v), Number(k), sNumber(s)];
    });
    got.sort(compareTriples);
    got.forEach((t, n) => {
      if (compareTriples(t, e.a5[n]) !== 0) fail('a5', `the row (${t[1]}, ${t[0]}, s${t[2]}) is not one of the rows`);
    });
  },
  a6(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.a6) fail('a6', `sum ${got}, expected ${e.a6}`);
  },
  a7(result, e) {
    checkRows('a7', result, e.a7.length);
    const seen = new Set();
    for (const [s, count] of result) {
      const n = sNumber(s);
      if (n < 0 || n >= e.a7.length || seen.has(n) || e.a7[n] !== Number(count)) fail('a7', `group ${s}: ${count}`);
      seen.add(n);
    }
  },
  a8(result, e) { checkKeyed('a8', result, e.a8, e.a8groups, true); },
  a9(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.a1) fail('a9', `sum ${got}, expected ${e.a1}`);
  },
  a10(result, e) { checkKeyed('a10', result, e.a10, e.a10.length, false); },
};
// --- end of queries a1 to a10 ---

// The window queries. Partition k holds rows k + 1000 m; their v is
// (7 k + 7000 m) mod 100000, which repeats with period 100 in m, so the
// partition holds the values of m = 0 to 99 (fewer when it is short), value
// j on floor((M - j + 99) / 100) of its M rows. Sums are BigInt: they pass
// 2^53.
function windowAnswers(e) {
  e.q9 = 0;
  e.q11 = 0n;
  e.q12 = 0n;
  e.q12null = true;
  for (let k = 0; k < Math.min(rows, 1000); ++k) {
    const m = Math.floor((rows - k + 999) / 1000);
    e.q9 += Math.min(m, 3);
    const values = [];
    for (let j = 0; j < Math.min(m, 100); ++j) values.push([gen.v(k + 1000 * j), Math.floor((m - j + 99) / 100)]);
    values.sort((a, b) => a[0] - b[0]);
    let running = 0n;
    let total = 0n;
    for (const [v, n] of values) {
      running += BigInt(v) * BigInt(n);
      e.q11 += running * BigInt(n);
      total += BigInt(v) * BigInt(n);
    }
    e.q12 += total - BigInt(values[values.length - 1][0]);
    if (m > 1) e.q12null = false;
  }
  const leastV = new Float64Array(37).fill(100000);
  const leastRows = new Float64Array(37);
  for (let i = 0; i < rows; ++i) {
    const d = gen.d(i);
    const v = gen.v(i);
    if (v < leastV[d]) {
      leastV[d] = v;
      leastRows[d] = 0;
    }
    if (v === leastV[d]) ++leastRows[d];
  }
  e.q10 = leastRows.reduce((a, b) => a + b, 0);
}

// --- queries w1 to w4 ---
// w1: every row but the last of its k partition has a next row; w2: the
// number of distinct w; w3: partition d holds M = floor((N - d + 36) / 37)
// rows, q + 1 in each of the first r quarters and q in the others
// (M = 4 q + r); w4: 1 + ... + M over the k partitions of M rows, with q12's
// sum of lags and q11's sum of running sums (windowAnswers runs first).
function wAnswers(e) {
  e.w1 = rows - Math.min(rows, 1000);
  e.w2 = Math.min(rows, 10000000);
  e.w3 = 0;
  for (let d = 0; d < Math.min(rows, 37); ++d) {
    const m = Math.floor((rows - d + 36) / 37);
    for (let t = 1; t <= 4; ++t) e.w3 += t * (Math.floor(m / 4) + (t <= m % 4 ? 1 : 0));
  }
  e.w4 = 0n;
  for (let k = 0; k < Math.min(rows, 1000); ++k) {
    const m = BigInt(Math.floor((rows - k + 999) / 1000));
    e.w4 += (m * (m + 1n)) / 2n;
  }
}

// The check of a one-cell answer, e[name], named what in its message.
const oneCell = (name, what) => (result, e) => {
  const got = Number(result[0][0]);
  if (got !== e[name]) fail(name, `${what} ${got}, expected ${e[name]}`);
};

// --- queries q9b to q9d ---
// q9b: one row per k partition; q9c: partition (k, s) is s's rows
// (s = i mod 5000 fixes k), M = floor((N - s + 4999) / 5000) of them;
// q9d: the rows of each k partition's two largest v (value j of the
// partition on floor((M - j + 99) / 100) of its M rows).
function q9VariantAnswers(e) {
  e.q9b = Math.min(rows, 1000);
  e.q9c = 0;
  for (let s = 0; s < Math.min(rows, 5000); ++s) e.q9c += Math.min(Math.floor((rows - s + 4999) / 5000), 5);
  e.q9d = 0;
  for (let k = 0; k < Math.min(rows, 1000); ++k) {
    const m = Math.floor((rows - k + 999) / 1000);
    const values = [];
    for (let j = 0; j < Math.min(m, 100); ++j) values.push([gen.v(k + 1000 * j), Math.floor((m - j + 99) / 100)]);
    values.sort((a, b) => b[0] - a[0]);
    for (const [, n] of values.slice(0, 2)) e.q9d += n;
  }
}

const checksQ9 = {
  q9b: oneCell('q9b', 'count'),
  q9c: oneCell('q9c', 'count'),
  q9d: oneCell('q9d', 'count'),
};
// --- end of queries q9b to q9d ---

const checksW = {
  w1: oneCell('w1', 'count'),
  w2: oneCell('w2', 'max'),
  w3: oneCell('w3', 'sum'),
  w4(result, e) {
    checkRows('w4', result, 1);
    const [a, b, c] = result[0];
    const lagRight = e.q12null ? b === null : b !== null && BigInt(b) === e.q12;
    if (BigInt(a) !== e.w4 || !lagRight || BigInt(c) !== e.q11) {
      fail('w4', `${a}, ${b}, ${c}, expected ${e.w4}, ${e.q12null ? null : e.q12}, ${e.q11}`);
    }
  },
  w5(result, e) { checkRunning('w5', result, e); },
  w6(result, e) { checkRunning('w6', result, e); },
};

// w5 and w6: the running sums of z and of y in g order (the rows of one g
// are peers), each the exact sum rounded once, and their exact total
// rounded once. Every z is a multiple of 2^-120 and every y of 2^-56, and
// so is every double that rounds a sum of them, so BigInts of those units
// hold every sum exactly (Number of a BigInt rounds to nearest, ties to
// even). Row i has g = (i * 4099 + 12345) mod 10^6; 4099 * 185899 = 1
// (mod 10^6).
function runningAnswers(e) {
  let zRun = 0n, zTotal = 0n, yRun = 0n, yTotal = 0n;
  for (let g = 0; g < 1000000; ++g) {
    const first = (((g + 1000000 - 12345) % 1000000) * 185899) % 1000000;  // exact: below 2^53
    if (first >= rows) continue;
    const peers = BigInt(Math.floor((rows - 1 - first) / 1000000) + 1);
    for (let i = first; i < rows; i += 1000000) {
      const w = gen.w(i);
      const units = BigInt(1048576 + (w % 1048576)) << BigInt(w % 200);
      zRun += w % 400 < 200 ? units : -units;
      yRun += BigInt(gen.y(i) * 2 ** 56);
    }
    zTotal += peers * BigInt(Number(zRun));
    yTotal += peers * BigInt(Number(yRun));
  }
  e.w5 = Number(zTotal) / 2 ** 120;
  e.w6 = Number(yTotal) / 2 ** 56;
}
// DuckDB rounds each addition of a running sum (the engine's answer is
// this one exactly): within 1e-9 of the total's magnitude.
function checkRunning(query, result, e) {
  checkRows(query, result, 1);
  if (e[query] === undefined) runningAnswers(e);
  const got = Number(result[0][0]);
  if (!near(got, e[query])) fail(query, `sum ${got}, expected ${e[query]}`);
}
// --- end of queries w1 to w4 ---

// The join queries: every f row meets one dk row (its k) and one dv row
// (its v); g is 'g' || (k % 25) and c is v % 100.
function joinAnswers(e) {
  e.q7 = new Map();
  e.q8 = [0, 0];
  for (let i = 0; i < rows; ++i) {
    const g = 'g' + (gen.k(i) % 25);
    const c = gen.v(i) % 100;
    const entry = e.q7.get(g) ?? [0, 0];
    entry[0] += 1;
    entry[1] += c;
    e.q7.set(g, entry);
    if (gen.d(i) === 5 && c < 50) {
      e.q8[0] += 1;
      e.q8[1] += c;
    }
  }
}

// --- queries j1 to j4 ---
// Every f row meets dv row v (c = v % 100) and dks row i % 5000 (h = that
// % 7); dk2 holds the even k. Sums are BigInt: they pass 2^53.
function expectedJ(e) {
  e.j1 = new Map();
  e.j2 = new Map();
  e.j3 = new Map();
  e.j4 = new Map();
  for (let i = 0; i < rows; ++i) {
    const v = gen.v(i);
    const k = gen.k(i);
    const c = v % 100;
    const j1 = e.j1.get(c) ?? [0, 0n];
    j1[0] += 1;
    j1[1] += BigInt(v);
    e.j1.set(c, j1);
    if (k % 25 >= 1 && k % 25 <= 3) e.j2.set('g' + (k % 25), (e.j2.get('g' + (k % 25)) ?? 0) + 1);
    const h = (i % 5000) % 7;
    e.j3.set(h, (e.j3.get(h) ?? 0) + 1);
    const g = k % 2 === 0 ? 'g' + (k % 25) : null;
    e.j4.set(g, (e.j4.get(g) ?? 0n) + BigInt(v));
  }
}

const checksJ = {
  j1(result, e) {
    checkRows('j1', result, e.j1.size);
    for (const [c, count, sum] of result) {
      const want = e.j1.get(Number(c));
      if (!want || Number(count) !== want[0] || BigInt(sum) !== want[1]) fail('j1', `group ${c}: ${count}, ${sum}`);
    }
  },
  j2(result, e) {
    checkRows('j2', result, e.j2.size);
    for (const [g, count] of result) {
      if (e.j2.get(g) !== Number(count)) fail('j2', `group ${g}: ${count}`);
    }
  },
  j3(result, e) {
    checkRows('j3', result, e.j3.size);
    for (const [h, count] of result) {
      if (e.j3.get(Number(h)) !== Number(count)) fail('j3', `group ${h}: ${count}`);
    }
  },
  j4(result, e) {
    checkRows('j4', result, e.j4.size);
    for (const [g, sum] of result) {
      if (!e.j4.has(g) || e.j4.get(g) !== BigInt(sum)) fail('j4', `group ${g}: ${sum}`);
    }
  },
};
// --- end of queries j1 to j4 ---

// The rows i < N whose v is the given value: i = r + 100000 m, r the inverse of 7 times v.
function rowsOfV(v) {
  const r = (v * 57143) % 100000;  // 7 * 57143 = 400001 = 1 (mod 100000)
  const out = [];
  for (let i = r; i < rows; i += 100000) out.push(i);
  return out;
}

function fail(query, what) {
  console.error(`${query}: wrong answer: ${what}`);
  process.exit(1);
}

function checkRows(query, got, want) {
  if (got.length !== want) fail(query, `${got.length} rows, expected ${want}`);
}

const checks = {
  q1(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.q1) fail('q1', `count ${got}, expected ${e.q1}`);
  },
  q2(result, e) {
    checkRows('q2', result, e.q2.size);
    for (const [k, sum, count] of result) {
      const want = e.q2.get(Number(k));
      if (!want || Number(sum) !== want[0] || Number(count) !== want[1]) fail('q2', `group ${k}: ${sum}, ${count}`);
    }
  },
  q3(result, e) {
    checkRows('q3', result, e.q3.size);
    for (const [s, max] of result) {
      if (e.q3.get(s) !== Number(max)) fail('q3', `group ${s}: ${max}`);
    }
  },
  q4(result, e) {
    checkRows('q4', result, e.q4.length);
    const seen = new Set();
    result.forEach(([k, v, d, s, dt, w, x, ed, m, y, g, z], n) => {
      if (Number(v) !== e.q4[n]) fail('q4', `row ${n}: v ${v}, expected ${e.q4[n]}`);
      // The row must be one generated row, each returned once.
      const i = rowsOfV(Number(v)).find((i) => !seen.has(i) && gen.k(i) === Number(k) && gen.d(i) === Number(d) &&
                                                gen.s(i) === s && gen.dtDays(i) === dt.days - kEpochTo2020 &&
                                                gen.w(i) === Number(w) && gen.x(i) === x &&
                                                gen.eDays(i) === ed.days - kEpochTo1800 &&
                                                cents(m) === BigInt(gen.mCents(i)) && gen.y(i) === y &&
                                                gen.g(i) === Number(g) && gen.z(i) === z);
      if (i === undefined) fail('q4', `row ${n} (${k}, ${v}, ${d}, ${s}, ${dt}) is not a row of the table`);
      seen.add(i);
    });
  },
  q5(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.q5) fail('q5', `count ${got}, expected ${e.q5}`);
  },
  q6(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.q6) fail('q6', `count ${got}, expected ${e.q6}`);
  },
  q7(result, e) {
    checkRows('q7', result, e.q7.size);
    for (const [g, count, sum] of result) {
      const want = e.q7.get(g);
      if (!want || Number(count) !== want[0] || Number(sum) !== want[1]) fail('q7', `group ${g}: ${count}, ${sum}`);
    }
  },
  q8(result, e) {
    const [count, sum] = result[0];
    if (Number(count) !== e.q8[0] || Number(sum ?? 0) !== e.q8[1]) fail('q8', `${count}, ${sum}`);
  },
  q9(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.q9) fail('q9', `count ${got}, expected ${e.q9}`);
  },
  q10(result, e) {
    const got = Number(result[0][0]);
    if (got !== e.q10) fail('q10', `count ${got}, expected ${e.q10}`);
  },
  q11(result, e) {
    const got = BigInt(result[0][0]);
    if (got !== e.q11) fail('q11', `sum ${got}, expected ${e.q11}`);
  },
  p1: (r, e) => checks.q1(r, e),
  p2: (r, e) => checks.q2(r, e),
  p3: (r, e) => checks.q3(r, e),
  p4: (r, e) => checks.q4(r, e),
  p5: (r, e) => checks.q5(r, e),
  p6: (r, e) => checks.q6(r, e),
  p7: (r, e) => checks.q7(r, e),
  p8: (r, e) => checks.q8(r, e),
  q12(result, e) {
    const got = result[0][0];
    if (e.q12null ? got !== null : BigInt(got) !== e.q12) fail('q12', `sum ${got}, expected ${e.q12}`);
  },
};

const queries = [
  ['q1', 'SELECT count(*) FROM f WHERE d = 5 AND v < 5000'],
  ['q2', 'SELECT k, sum(v), count(*) FROM f GROUP BY k'],
  ['q3', 'SELECT s, max(v) FROM f GROUP BY s'],
  ['q4', 'SELECT * FROM f ORDER BY v DESC LIMIT 10'],
  ['q5', 'SELECT count(DISTINCT s) FROM f'],
  ['q6', "SELECT count(*) FROM f WHERE s LIKE 's12%'"],
  ['q7', 'SELECT dk.g, count(*), sum(dv.c) FROM f JOIN dk ON f.k = dk.k JOIN dv ON f.v = dv.v GROUP BY dk.g'],
  ['q8', 'SELECT count(*), sum(dv.c) FROM f JOIN dv ON f.v = dv.v WHERE f.d = 5 AND dv.c < 50'],
  // The same queries over a SELECT * subquery (p1 to p6 of bench/queries).
  ['p1', 'SELECT count(*) FROM (SELECT * FROM (SELECT * FROM f) t WHERE d = 5) u WHERE v < 5000'],
  ['p2', 'SELECT k, sum(v), count(*) FROM (SELECT * FROM f) t GROUP BY k'],
  ['p3', 'SELECT s, max(v) FROM (SELECT * FROM f) t GROUP BY s'],
  ['p4', 'SELECT * FROM (SELECT * FROM (SELECT * FROM f) t ORDER BY v DESC) u LIMIT 10'],
  ['p5', 'SELECT count(DISTINCT s) FROM (SELECT * FROM f) t'],
  ['p6', "SELECT count(*) FROM (SELECT * FROM f) t WHERE s LIKE 's12%'"],
  // q7 with its dimensions nested (f's own g left out, so that t.g is
  // dk.g), q8 with its whole filter above the join.
  ['p7', 'SELECT t.g, count(*), sum(dv.c) FROM (SELECT f.* EXCLUDE (g), dk.g FROM f JOIN dk ON f.k = dk.k) t ' +
             'JOIN dv ON t.v = dv.v GROUP BY t.g'],
  ['p8', 'SELECT count(*), sum(c) FROM (SELECT f.d, dv.c FROM f JOIN dv ON f.v = dv.v) t WHERE d = 5 AND c < 50'],
  // --- queries j1 to j4 ---
  ['j1', 'SELECT dv.c, count(*), sum(f.v) FROM f JOIN dv ON f.v = dv.v GROUP BY dv.c'],
  ['j2', "SELECT dk.g, count(*) FROM f JOIN dk ON f.k = dk.k WHERE dk.g IN ('g1', 'g2', 'g3') GROUP BY dk.g"],
  ['j3', 'SELECT dks.h, count(*) FROM f JOIN dks ON f.k = dks.k AND f.s = dks.s GROUP BY dks.h'],
  ['j4', 'SELECT dk2.g, sum(f.v) FROM f LEFT JOIN dk2 ON f.k = dk2.k GROUP BY dk2.g'],
  // --- end of queries j1 to j4 ---
  ['q9', 'SELECT count(*) FROM (SELECT row_number() OVER (PARTITION BY k ORDER BY v DESC) AS rn FROM f) WHERE rn <= 3'],
  // --- queries q9b to q9d ---
  ['q9b', 'SELECT count(*) FROM (SELECT row_number() OVER (PARTITION BY k ORDER BY v DESC) AS rn FROM f) WHERE rn = 1'],
  ['q9c', 'SELECT count(*) FROM (SELECT row_number() OVER (PARTITION BY k, s ORDER BY v) AS rn FROM f) WHERE rn <= 5'],
  ['q9d', 'SELECT count(*) FROM (SELECT dense_rank() OVER (PARTITION BY k ORDER BY v DESC) AS r FROM f) WHERE r <= 2'],
  // --- end of queries q9b to q9d ---
  ['q10', 'SELECT count(*) FROM (SELECT rank() OVER (PARTITION BY d ORDER BY v) AS r FROM f) WHERE r = 1'],
  ['q11', 'SELECT sum(rs) FROM (SELECT sum(v) OVER (PARTITION BY k ORDER BY v) AS rs FROM f)'],
  ['q12', 'SELECT sum(lv) FROM (SELECT lag(v) OVER (PARTITION BY k ORDER BY v) AS lv FROM f)'],
  // --- queries w1 to w4 ---
  ['w1', 'SELECT count(nl) FROM (SELECT lead(s) OVER (PARTITION BY k ORDER BY dt, v) AS nl FROM f)'],
  ['w2', 'SELECT max(r) FROM (SELECT dense_rank() OVER (ORDER BY w) AS r FROM f)'],
  ['w3', 'SELECT sum(t) FROM (SELECT ntile(4) OVER (PARTITION BY d ORDER BY v) AS t FROM f)'],
  ['w4', 'SELECT sum(a), sum(b), sum(c) FROM (SELECT row_number() OVER p AS a, lag(v) OVER p AS b, ' +
         'sum(v) OVER p AS c FROM f WINDOW p AS (PARTITION BY k ORDER BY v))'],
  ['w5', 'SELECT sum(rs) FROM (SELECT sum(z) OVER (ORDER BY g) AS rs FROM f)'],
  ['w6', 'SELECT sum(rs) FROM (SELECT sum(y) OVER (ORDER BY g) AS rs FROM f)'],
  // --- end of queries w1 to w4 ---
  // --- queries a1 to a10 ---
  ['a1', 'SELECT sum(v), count(*) FROM f'],
  ['a2', 'SELECT d, sum(v), min(v), max(v), count(*) FROM f GROUP BY d'],
  ['a3', 'SELECT k, max(w) FROM f GROUP BY k'],
  ['a4', 'SELECT count(DISTINCT w) FROM f'],
  ['a5', 'SELECT k, v, s FROM f WHERE d = 1 ORDER BY v'],
  ['a6', 'SELECT sum(x) FROM f'],
  ['a7', 'SELECT s, count(DISTINCT k) FROM f GROUP BY s'],
  ['a8', 'SELECT w, count(*) FROM f WHERE d < 20 GROUP BY w'],
  ['a9', 'SELECT sum(v) FROM f'],
  ['a10', 'SELECT k, sum(x) FROM f GROUP BY k'],
  // --- end of queries a1 to a10 ---
  // --- queries r1 to r6 ---
  ['r1', 'SELECT count(*) FROM f WHERE w < 1000000'],
  ['r2', 'SELECT sum(v) FROM f WHERE w BETWEEN 2500000 AND 4999999'],
  ['r3', 'SELECT count(*) FROM f WHERE x >= 200000'],
  ['r4', 'SELECT d, count(*) FROM f WHERE x < 50000 GROUP BY d'],
  ['r5', "SELECT count(*) FROM f WHERE e BETWEEN DATE '2500-01-01' AND DATE '2999-12-31'"],
  ['r6', "SELECT k, sum(v) FROM f WHERE e >= DATE '4000-01-01' GROUP BY k"],
  // --- end of queries r1 to r6 ---
  // --- queries d1 to d5, a11 ---
  ['d1', 'SELECT sum(m) FROM f'],
  ['d2', 'SELECT k, sum(m) FROM f GROUP BY k'],
  ['d3', 'SELECT avg(m) FROM f WHERE w < 5000000'],
  ['d4', 'SELECT sum(m * v) FROM f'],
  ['d5', 'SELECT sum(s) FROM (SELECT sum(m) OVER (PARTITION BY k ORDER BY v) AS s FROM f)'],
  ['a11', 'SELECT sum(y) FROM f'],
  ['a12', 'SELECT sum(w) FROM f'],
  // --- end of queries d1 to d5, a11 ---
  // --- queries s1 to s5 ---
  ['s1', 'SELECT g, sum(y) FROM f GROUP BY g'],
  ['s2', 'SELECT g, avg(y) FROM f GROUP BY g'],
  ['s3', 'SELECT var_samp(y) FROM f'],
  ['s4', 'SELECT sum(z) FROM f'],
  ['s5', 'SELECT g, sum(m) FROM f GROUP BY g'],
  ['s1u', 'SELECT g, sum(u) FROM f GROUP BY g'],
  ['s2u', 'SELECT g, avg(u) FROM f GROUP BY g'],
  ['s3u', 'SELECT var_samp(u) FROM f'],
  ['s4u', 'SELECT sum(u) FROM f'],
  // --- end of queries s1 to s5 ---
  // --- query v1 ---
  ['v1', 'SELECT g, var_samp(y) FROM f GROUP BY g'],
  // --- end of query v1 ---
];
Object.assign(checks, checksA);
Object.assign(checks, checksJ);
Object.assign(checks, checksW);
Object.assign(checks, checksQ9);
Object.assign(checks, checksR);
Object.assign(checks, checksD);
Object.assign(checks, checksS);
Object.assign(checks, checksV);

function median(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
const connection = await instance.connect();

console.error(`duckdb: generating ${rows} rows on ${threads} threads`);
let start = performance.now();
await connection.run(
  `CREATE TABLE f AS SELECT CAST(i % 1000 AS INTEGER) AS k, CAST(i * 7 % 100000 AS BIGINT) AS v, ` +
  `CAST(i % 37 AS INTEGER) AS d, 's' || CAST(i % 5000 AS VARCHAR) AS s, ` +
  `DATE '2020-01-01' + CAST(i % 1500 AS INTEGER) AS dt, ` +
  `CAST(i * 7919 % 10000000 AS BIGINT) AS w, CAST(i * 3 % 1000000 AS DOUBLE) / 4 AS x, ` +
  `DATE '1800-01-01' + CAST(i * 7919 % 1000000 AS INTEGER) AS e, ` +
  `CAST(CAST(i * 7883 % 10000000 - 5000000 AS DECIMAL(18,0)) * 0.01 AS DECIMAL(18,2)) AS m, ` +
  `CAST(i AS DOUBLE) * CAST(1.25 AS DOUBLE) + CAST(0.1 AS DOUBLE) AS y, ` +
  `CAST((i * 4099 + 12345) % 1000000 AS BIGINT) AS g, ` +
  `CASE WHEN i * 7919 % 10000000 % 400 < 200 THEN 1 ELSE -1 END * ` +
  `(1 + CAST(i * 7919 % 10000000 % 1048576 AS DOUBLE) / 1048576) * ` +
  `pow(CAST(2 AS DOUBLE), CAST(i * 7919 % 10000000 % 200 AS DOUBLE) - 100) AS z, ` +
  `CAST((i * 7919 + 12345) % ${rows} AS DOUBLE) * CAST(1.25 AS DOUBLE) + CAST(0.1 AS DOUBLE) AS u ` +
  `FROM range(${rows}) t(i)`);
await connection.run(
  `CREATE TABLE dk (k INTEGER NOT NULL PRIMARY KEY, g VARCHAR); ` +
  `INSERT INTO dk SELECT CAST(j AS INTEGER), 'g' || CAST(j % 25 AS VARCHAR) FROM range(1000) t(j)`);
await connection.run(
  `CREATE TABLE dv (v BIGINT NOT NULL PRIMARY KEY, c INTEGER); ` +
  `INSERT INTO dv SELECT CAST(j AS BIGINT), CAST(j % 100 AS INTEGER) FROM range(100000) t(j)`);
// --- the dimensions of queries j1 to j4 ---
await connection.run(
  `CREATE TABLE dks (k INTEGER NOT NULL, s VARCHAR NOT NULL, h INTEGER, PRIMARY KEY (k, s)); ` +
  `INSERT INTO dks SELECT CAST(j % 1000 AS INTEGER), 's' || CAST(j AS VARCHAR), CAST(j % 7 AS INTEGER) ` +
  `FROM range(10000) t(j)`);
await connection.run(
  `CREATE TABLE dk2 (k INTEGER NOT NULL PRIMARY KEY, g VARCHAR); ` +
  `INSERT INTO dk2 SELECT CAST(2 * j AS INTEGER), 'g' || CAST(2 * j % 25 AS VARCHAR) FROM range(500) t(j)`);
// --- end of the dimensions of queries j1 to j4 ---
const loadMs = performance.now() - start;

console.error('duckdb: computing the expected answers');
const e = expected();

// QUERIES_ONLY (e.g. "2,4,a3") runs only the named queries, as bench/queries
// does: a number n names q<n> (and its poor shape p<n>), a name is taken as
// it is.
const only = process.env.QUERIES_ONLY
  ? new Set(process.env.QUERIES_ONLY.split(',').map((q) => q.trim())
      .flatMap((q) => (/^[0-9]+$/.test(q) ? ['q' + q, 'p' + q] : [q])))
  : null;

const lines = [];
for (const [name, sql] of queries) {
  if (only && !only.has(name)) continue;
  const times = [];
  for (let run = 0; run <= kRuns; ++run) {
    start = performance.now();
    const reader = await connection.runAndReadAll(sql);
    const ms = performance.now() - start;
    checks[name](reader.getRows(), e);
    if (run > 0) times.push(ms);  // run 0 warms up
  }
  console.error(`duckdb: ${name} ${median(times).toFixed(1)} ms`);
  lines.push(`${name}\t${median(times).toFixed(1)}`);
}
lines.push(`load\t${loadMs.toFixed(1)}`);
console.log(lines.join('\n'));
connection.closeSync();
