// tedious 19 against the server: clear and encrypted connections, a batch
// with GO, parameterised statements with typed values read back, prepared
// statements executed and released, transactions committed and rolled
// back, a cancel racing a write's commit, and a failed login. Exits 1 on
// the first failure of a mode. Ends within MARLIX_SUITE_SECONDS, the time
// the runner gives it.
'use strict';
const assert = require('assert');
const { Connection, Request, TYPES } = require('tedious');

const host = process.env.MARLIX_HOST;
const port = Number(process.env.MARLIX_PORT);
const userName = process.env.MARLIX_USER;
const suiteSeconds = Number(process.env.MARLIX_SUITE_SECONDS || 240);
// The cancel race makes as many runs as fit in this share of the time.
const raceMs = suiteSeconds * 1000 / 3;

function connect(encrypt, password = process.env.MARLIX_PASSWORD) {
  return new Promise((resolve, reject) => {
    const c = new Connection({
      server: host,
      authentication: { type: 'default', options: { userName, password } },
      options: { port, encrypt, trustServerCertificate: true, connectTimeout: 20000, requestTimeout: 20000 },
    });
    c.on('connect', (err) => (err ? reject(err) : resolve(c)));
    c.connect();
  });
}

// Runs one request; resolves with its row count and rows of plain values.
function request(c, sql, params, how = 'execSql') {
  return new Promise((resolve, reject) => {
    const rows = [];
    const r = new Request(sql, (err, rowCount) => (err ? reject(err) : resolve({ rowCount, rows, request: r })));
    r.on('row', (cols) => rows.push(cols.map((col) => col.value)));
    for (const [name, type, value, options] of params || []) r.addParameter(name, type, value, options);
    c[how](r);
  });
}

function call(c, method, ...args) {
  return new Promise((resolve, reject) => c[method](...args, (err) => (err ? reject(err) : resolve())));
}

async function suite(encrypt) {
  const c = await connect(encrypt);
  const table = 'tedious_' + (encrypt ? 'on' : 'off');
  try {
    const batch = await request(c, 'SELECT 1 AS a\nGO\nSELECT 2 AS b', null, 'execSqlBatch');
    assert.deepStrictEqual(batch.rows, [['1'], ['2']]);

    await request(c, `CREATE TABLE ${table} (id INT PRIMARY KEY, name NVARCHAR(100), flag BIT, amount DECIMAL(10,2), ` +
      'at DATETIME, at2 DATETIME2, g UNIQUEIDENTIFIER, blob VARBINARY(16), long_text NVARCHAR(MAX))', null, 'execSqlBatch');
    const longText = '\u00e9' + 'x'.repeat(6000);
    const insert = await request(c, `INSERT INTO ${table} VALUES (@id, @name, @flag, @amount, @at, @at2, @g, @blob, @long)`, [
      ['id', TYPES.Int, 1], ['name', TYPES.NVarChar, "h\u00e9llo 'q'"], ['flag', TYPES.Bit, true],
      ['amount', TYPES.Decimal, -12.34, { precision: 10, scale: 2 }],
      ['at', TYPES.DateTime, new Date(Date.UTC(2024, 0, 2, 3, 4, 5))],
      ['at2', TYPES.DateTime2, new Date(Date.UTC(2024, 0, 2, 3, 4, 5, 678))],
      ['g', TYPES.UniqueIdentifier, '6F9619FF-8B86-D011-B42D-00C04FC964FF'],
      ['blob', TYPES.VarBinary, Buffer.from([1, 2, 255])], ['long', TYPES.NVarChar, longText]]);
    assert.strictEqual(insert.rowCount, 1);

    const read = await request(c, `SELECT * FROM ${table} WHERE id = @id`, [['id', TYPES.Int, 1]]);
    assert.deepStrictEqual(read.rows, [['1', "h\u00e9llo 'q'", '1', '-12.34', '2024-01-02 03:04:05.000',
      '2024-01-02 03:04:05.6780000', '6f9619ff-8b86-d011-b42d-00c04fc964ff', '0x0102FF', longText]]);

    // A prepared statement, executed twice with different values, then released.
    const prepared = new Request(`INSERT INTO ${table} (id, name) VALUES (@id, @name)`, (err) => { if (err) throw err; });
    prepared.addParameter('id', TYPES.Int);
    prepared.addParameter('name', TYPES.NVarChar);
    await new Promise((resolve, reject) => {
      prepared.once('prepared', resolve);
      prepared.once('error', reject);
      c.prepare(prepared);
    });
    assert.ok(Number.isInteger(prepared.handle), 'sp_prepare gave no handle');
    for (const [id, name] of [[2, 'two'], [3, null]]) {
      await new Promise((resolve, reject) => {
        prepared.once('requestCompleted', resolve);
        prepared.once('error', reject);
        c.execute(prepared, { id, name });
      });
    }
    await new Promise((resolve) => { prepared.once('requestCompleted', resolve); c.unprepare(prepared); });
    const after = await request(c, `SELECT id, name FROM ${table} WHERE id > @id ORDER BY id`, [['id', TYPES.Int, 1]]);
    assert.deepStrictEqual(after.rows, [['2', 'two'], ['3', null]]);

    // Transactions through transaction-manager requests.
    await call(c, 'beginTransaction');
    await request(c, `INSERT INTO ${table} (id) VALUES (@id)`, [['id', TYPES.Int, 10]]);
    await call(c, 'commitTransaction');
    await call(c, 'beginTransaction');
    await request(c, `INSERT INTO ${table} (id) VALUES (@id)`, [['id', TYPES.Int, 11]]);
    await call(c, 'rollbackTransaction');
    const kept = await request(c, `SELECT id FROM ${table} WHERE id >= 10`, null, 'execSqlBatch');
    assert.deepStrictEqual(kept.rows, [['10']]);

    // An error answer leaves the connection usable.
    await assert.rejects(request(c, 'SELECT * FROM no_such_table', null, 'execSqlBatch'), /no_such_table/);
    const five = await request(c, 'SELECT 5', null, 'execSqlBatch');
    assert.deepStrictEqual(five.rows, [['5']]);
  } finally {
    c.close();
  }
}

// connection.cancel() at random moments around an UPDATE's own run time, a
// few hundred runs: a run told it succeeded finds its change whole, a run
// told ECANCEL finds it whole or not at all, never in part (whole: the
// cancel reached the server after its last look before the commit). Printed,
// not asserted (it is a matter of timing): of the cancels sent in the last
// 20 ms of a run, how many were told cancelled and found committed; tedious
// sends with Nagle's algorithm on, so its attention waits until the server
// acknowledges the request.
async function cancelRace() {
  const c = await connect(false);
  const check = await connect(false);
  const rows = 3000;
  try {
    await request(c, 'CREATE TABLE race (id INT PRIMARY KEY, v INT)', null, 'execSqlBatch');
    const values = Array.from({ length: rows }, (_, i) => `(${i}, 0)`).join(', ');
    await request(c, `INSERT INTO race VALUES ${values}`, null, 'execSqlBatch');
    const total = async () => Number((await request(check, 'SELECT SUM(v) FROM race', null, 'execSqlBatch')).rows[0][0]);
    // Each row builds a small text, so that the run outlasts the client's
    // own timer and answer latency (some milliseconds) several times.
    const update = 'UPDATE race SET v = v + 1 WHERE LEN(REPLICATE(CAST(v AS VARCHAR(10)), 200)) > 0';
    const raceStart = Date.now();
    const statements = [update, `BEGIN TRANSACTION; ${update}; COMMIT`];
    for (const [index, sql] of statements.entries()) {
      // Each statement has its half: a slow machine makes fewer runs.
      const ends = raceStart + (raceMs * (index + 1)) / statements.length;
      let started = Date.now();
      for (let i = 0; i < 5; ++i) await request(c, sql, null, 'execSqlBatch');
      const duration = (Date.now() - started) / 5;
      const told = {};
      const late = { runs: 0, committed: 0 };  // cancels in the last 20 ms
      let runs = 0;
      for (let run = 0; run < 200 && Date.now() < ends; ++run, ++runs) {
        const before = await total();
        const runStart = Date.now();
        let cancelledAt = null;
        const timer = setTimeout(() => {
          cancelledAt = Date.now() - runStart;
          c.cancel();
        }, Math.random() * 2 * duration);
        let outcome = 'done';
        try {
          await request(c, sql, null, 'execSqlBatch');
        } catch (e) {
          outcome = e.code === 'ECANCEL' ? 'cancelled' : `error ${e.message}`;
        }
        clearTimeout(timer);
        const after = await total();
        if (outcome === 'done') {
          assert.strictEqual(after, before + rows, `${sql}: run ${run} told done`);
        } else {
          assert.strictEqual(outcome, 'cancelled', `${sql}: run ${run}`);
          assert.ok(after === before || after === before + rows, `${sql}: run ${run} cancelled, changed in part`);
          if (after !== before) outcome = 'cancelled after the commit';
        }
        told[outcome] = (told[outcome] || 0) + 1;
        if (cancelledAt !== null && cancelledAt <= duration && cancelledAt >= duration - 20) {
          late.runs += 1;
          if (outcome === 'cancelled after the commit') late.committed += 1;
        }
      }
      console.log(`cancel race '${sql}': ${duration.toFixed(1)} ms a run, ${runs} runs,`, told);
      const share = late.runs ? ((100 * late.committed) / late.runs).toFixed(0) : '-';
      console.log(`cancel race '${sql}': cancelled but committed, of the cancels in the last 20 ms: ` +
                  `${late.committed}/${late.runs} (${share}%)`);
    }
  } finally {
    c.close();
    check.close();
  }
}

(async () => {
  // Said before the runner ends this process for overrunning its time. The
  // timer also keeps the process alive: a wait that nothing will end fails
  // here instead of letting node exit with status 0.
  setTimeout(() => {
    console.log(`FAIL the suite did not end within ${suiteSeconds - 10} s`);
    process.exit(1);
  }, (suiteSeconds - 10) * 1000);
  let failed = false;
  try {
    await cancelRace();
  } catch (e) {
    failed = true;
    console.log('FAIL cancel race:', e && e.stack ? e.stack : e);
  }
  for (const encrypt of [false, true]) {
    try {
      await suite(encrypt);
    } catch (e) {
      failed = true;
      console.log(`FAIL encrypt=${encrypt}:`, e && e.stack ? e.stack : e);
    }
  }
  try {
    const c = await connect(false, 'wrong password');
    c.close();
    failed = true;
    console.log('FAIL wrong password: connected');
  } catch (e) {
    if (!/login failed/.test(e.message)) {
      failed = true;
      console.log('FAIL wrong password:', e.message);
    }
  }
  console.log('tedious suite ' + (failed ? 'failed' : 'passed'));
  process.exit(failed ? 1 : 0);
})();
