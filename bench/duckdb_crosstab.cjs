// DuckDB beside SQLite in store_bench, as an anchor only (not a dependency of the project):
// loads the facts store_bench wrote as CSV (sales.csv, wide.csv in FOLDER) into an in-memory
// database, then runs each query read from the input REPEAT times and prints, per query, its
// best time in seconds and the rows it answered.
//   DUCKDB_MODULE=/path/node_modules/@duckdb/node-api node duckdb_crosstab.cjs FOLDER REPEAT < queries
'use strict';
const fs = require('fs');
const path = require('path');
const duckdb = require(process.env.DUCKDB_MODULE || '@duckdb/node-api');

async function main() {
    const [folder, repeatText] = process.argv.slice(2);
    const repeat = Math.max(1, parseInt(repeatText || '3', 10));
    const queries = fs.readFileSync(0, 'utf8').split('\n').filter((q) => q.trim() !== '');
    const instance = await duckdb.DuckDBInstance.create(':memory:');
    const db = await instance.connect();
    for (const table of ['sales', 'wide']) {
        const file = path.join(folder, table + '.csv').replace(/'/g, "''");
        await db.run(`create table ${table} as select * from read_csv('${file}', header = true)`);
    }
    for (const sql of queries) {
        let best = Infinity;
        let rows = 0;
        for (let r = 0; r < repeat; ++r) {
            const t = process.hrtime.bigint();
            const reader = await db.runAndReadAll(sql);
            best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e9);
            rows = reader.currentRowCount;
        }
        console.log(`${best.toFixed(6)} ${rows}`);
    }
}

main().catch((e) => {
    console.error(`duckdb_crosstab: ${e.message}`);
    process.exit(1);
});
