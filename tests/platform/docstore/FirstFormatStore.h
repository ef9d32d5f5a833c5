/*
 * Holds one small replicated store twice, as SQL text and as wire text, so tests can check that a
 * newer engine reads both alike. The dump is run into an empty SQLite file that the engine then
 * opens and moves to its current form. The batches are split at newlines, decoded and applied to
 * new stores, whose registers must equal those of the moved file. Both texts describe the same 28
 * registers with the same stamps, writers and positions, and the two site ids are spelled out
 * inside them. A change to one text therefore needs the same change in the other, and in the
 * counts the tests expect.
 */
#pragma once

// A store file as the first storage form wrote it (one row per register
// in `fields`), as its SQL dump: documents written here, merged from a peer,
// deleted, written again after a delete, evicted, a removed field, and a
// peer's field whose length register had not come yet. `kFirstFormatBatches`
// are the batches that store answered to pulls, as they went on the wire:
// one pull of everything, then pulls of at most five registers.

inline constexpr const char* kFirstFormatSite = "5fa0c0de5fa0c0de5fa0c0de5fa0c0de";
// The second writer in the data. It wrote `fromB` into a document that the store itself had begun,
// all of `onlyB`, and the field `f` of `partial`, so a reader that credited each register to the
// store's own site would fail the comparison. The `peers` table holds position 4 for it in
// collection C and no row for D. The tests also send the stale copy of the evicted document under
// this id. The id is repeated literally in the dump and the batches, so changing it here alone
// would break the match.
inline constexpr const char* kFirstFormatPeer = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";

// Needs a file without these tables, since the CREATE statements would fail on existing ones. The
// raw literal keeps each backslash, so the JSON escapes reach SQLite unchanged. A removed field
// keeps its row with a NULL value, as `gone` does. In `docs`, `cl` is 1 or 3 where a body exists
// and 2 where it is NULL. `meta` must agree with the rows: its `seq` 38 and `hlc`
// 111411200005439488 are the highest in `fields`. The evicted document has no row in `docs` or
// `fields`, only a stamp of 111411200004063232; the tests offer it an older 111411200004000000 and
// expect a refusal.
inline constexpr const char* kFirstFormatDump = R"FORMAT1(PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE docs(coll TEXT NOT NULL, id TEXT NOT NULL, body TEXT, cl INTEGER NOT NULL,
                                PRIMARY KEY(coll, id)) WITHOUT ROWID;
INSERT INTO docs VALUES('C','deleted',NULL,2);
INSERT INTO docs VALUES('C','empty','{"_id":"empty"}',1);
INSERT INTO docs VALUES('C','nested','{"_id":"nested","m":{"k":[1,"two"]},"u":"été"}',1);
INSERT INTO docs VALUES('C','onlyB','{"_id":"onlyB","x":1}',1);
INSERT INTO docs VALUES('C','plain','{"_id":"plain","d":0.5,"fromB":"b","n":3,"ok":true,"text":"a \"quoted\" line\n"}',1);
INSERT INTO docs VALUES('C','reborn','{"_id":"reborn","g":"again"}',3);
INSERT INTO docs VALUES('C','removed','{"_id":"removed","keep":1}',1);
INSERT INTO docs VALUES('D','m1','{"_id":"m1","createdOn":1.5,"text":"edited","userId":"u1"}',1);
INSERT INTO docs VALUES('D','m2','{"_id":"m2","createdOn":2.5,"text":"second","userId":"u2"}',1);
INSERT INTO docs VALUES('D','partial','{"_id":"partial","f":"early"}',1);
CREATE TABLE fields(coll TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, value TEXT,
                                  hlc INTEGER NOT NULL, site TEXT NOT NULL, cl INTEGER NOT NULL,
                                  seq INTEGER NOT NULL, PRIMARY KEY(coll, id, name)) WITHOUT ROWID;
INSERT INTO fields VALUES('C','deleted','',NULL,111411200002686976,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',2,16);
INSERT INTO fields VALUES('C','empty','',NULL,111411200000917504,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,9);
INSERT INTO fields VALUES('C','nested','',NULL,111411200000458752,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,6);
INSERT INTO fields VALUES('C','nested','m','{"k":[1,"two"]}',111411200000458752,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,7);
INSERT INTO fields VALUES('C','nested','u','"été"',111411200000458752,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,8);
INSERT INTO fields VALUES('C','onlyB','',NULL,111411200005439488,'b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0',1,35);
INSERT INTO fields VALUES('C','onlyB','x','1',111411200005439488,'b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0',1,36);
INSERT INTO fields VALUES('C','plain','',NULL,111411200004980736,'b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0',1,33);
INSERT INTO fields VALUES('C','plain','d','0.5',111411200000000000,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,2);
INSERT INTO fields VALUES('C','plain','fromB','"b"',111411200004980736,'b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0',1,34);
INSERT INTO fields VALUES('C','plain','n','3',111411200000000000,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,3);
INSERT INTO fields VALUES('C','plain','ok','true',111411200000000000,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,4);
INSERT INTO fields VALUES('C','plain','text','"a \"quoted\" line\n"',111411200000000000,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,5);
INSERT INTO fields VALUES('C','reborn','',NULL,111411200003145729,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',3,20);
INSERT INTO fields VALUES('C','reborn','g','"again"',111411200003145729,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',3,21);
INSERT INTO fields VALUES('C','removed','',NULL,111411200001376256,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,10);
INSERT INTO fields VALUES('C','removed','gone',NULL,111411200001835008,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,13);
INSERT INTO fields VALUES('C','removed','keep','1',111411200001376256,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,12);
INSERT INTO fields VALUES('D','m1','',NULL,111411200004063233,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,24);
INSERT INTO fields VALUES('D','m1','createdOn','1.5',111411200004063233,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,25);
INSERT INTO fields VALUES('D','m1','text','"edited"',111411200004980736,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,32);
INSERT INTO fields VALUES('D','m1','userId','"u1"',111411200004063233,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,27);
INSERT INTO fields VALUES('D','m2','',NULL,111411200004521984,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,28);
INSERT INTO fields VALUES('D','m2','createdOn','2.5',111411200004521984,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,29);
INSERT INTO fields VALUES('D','m2','text','"second"',111411200004521984,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,30);
INSERT INTO fields VALUES('D','m2','userId','"u2"',111411200004521984,'5fa0c0de5fa0c0de5fa0c0de5fa0c0de',1,31);
INSERT INTO fields VALUES('D','partial','',NULL,0,'',1,37);
INSERT INTO fields VALUES('D','partial','f','"early"',1099511627776,'b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0',1,38);
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
INSERT INTO meta VALUES('hlc','111411200005439488');
INSERT INTO meta VALUES('seq','38');
INSERT INTO meta VALUES('site','5fa0c0de5fa0c0de5fa0c0de5fa0c0de');
CREATE TABLE peers(site TEXT NOT NULL, coll TEXT NOT NULL, seq INTEGER NOT NULL,
                                 PRIMARY KEY(site, coll)) WITHOUT ROWID;
INSERT INTO peers VALUES('b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0','C',4);
CREATE TABLE evicted(coll TEXT NOT NULL, id TEXT NOT NULL, cl INTEGER NOT NULL,
                                   hlc INTEGER NOT NULL, PRIMARY KEY(coll, id)) WITHOUT ROWID;
INSERT INTO evicted VALUES('C','evicted',1,111411200004063232);
CREATE TABLE blobs(hash TEXT PRIMARY KEY, size INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX fields_seq ON fields(seq);
COMMIT;
)FORMAT1";

// One JSON message per line, with no blank line, because the test decodes every line it reads. A
// row lists coll, id, name, value, hlc, site, cl and seq, and runs in seq order; `upTo` is the seq
// of the last row. The first line has all 28 registers, the next six have 5, 5, 5, 5, 5 and 3. The
// second ends at 6, inside `nested`, whose other fields follow at 7 and 8, so a receiver must
// merge a document from pieces. Likewise `m1` starts at 24 but its edited text comes at 32. Values
// are JSON inside JSON, hence the doubled escapes.
inline constexpr const char* kFirstFormatBatches = R"WIRE1({"req":1000,"rows":[["C","plain","d","0.5",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,2],["C","plain","n","3",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,3],["C","plain","ok","true",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,4],["C","plain","text","\"a \\\"quoted\\\" line\\n\"",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,5],["C","nested","",null,111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,6],["C","nested","m","{\"k\":[1,\"two\"]}",111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,7],["C","nested","u","\"été\"",111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,8],["C","empty","",null,111411200000917504,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,9],["C","removed","",null,111411200001376256,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,10],["C","removed","keep","1",111411200001376256,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,12],["C","removed","gone",null,111411200001835008,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,13],["C","deleted","",null,111411200002686976,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",2,16],["C","reborn","",null,111411200003145729,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",3,20],["C","reborn","g","\"again\"",111411200003145729,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",3,21],["D","m1","",null,111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,24],["D","m1","createdOn","1.5",111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,25],["D","m1","userId","\"u1\"",111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,27],["D","m2","",null,111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,28],["D","m2","createdOn","2.5",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,29],["D","m2","text","\"second\"",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,30],["D","m2","userId","\"u2\"",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,31],["D","m1","text","\"edited\"",111411200004980736,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,32],["C","plain","",null,111411200004980736,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,33],["C","plain","fromB","\"b\"",111411200004980736,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,34],["C","onlyB","",null,111411200005439488,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,35],["C","onlyB","x","1",111411200005439488,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,36],["D","partial","",null,0,"",1,37],["D","partial","f","\"early\"",1099511627776,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,38]],"t":"batch","upTo":38}
{"req":5,"rows":[["C","plain","d","0.5",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,2],["C","plain","n","3",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,3],["C","plain","ok","true",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,4],["C","plain","text","\"a \\\"quoted\\\" line\\n\"",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,5],["C","nested","",null,111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,6]],"t":"batch","upTo":6}
{"req":5,"rows":[["C","nested","m","{\"k\":[1,\"two\"]}",111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,7],["C","nested","u","\"été\"",111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,8],["C","empty","",null,111411200000917504,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,9],["C","removed","",null,111411200001376256,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,10],["C","removed","keep","1",111411200001376256,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,12]],"t":"batch","upTo":12}
{"req":5,"rows":[["C","removed","gone",null,111411200001835008,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,13],["C","deleted","",null,111411200002686976,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",2,16],["C","reborn","",null,111411200003145729,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",3,20],["C","reborn","g","\"again\"",111411200003145729,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",3,21],["D","m1","",null,111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,24]],"t":"batch","upTo":24}
{"req":5,"rows":[["D","m1","createdOn","1.5",111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,25],["D","m1","userId","\"u1\"",111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,27],["D","m2","",null,111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,28],["D","m2","createdOn","2.5",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,29],["D","m2","text","\"second\"",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,30]],"t":"batch","upTo":30}
{"req":5,"rows":[["D","m2","userId","\"u2\"",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,31],["D","m1","text","\"edited\"",111411200004980736,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,32],["C","plain","",null,111411200004980736,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,33],["C","plain","fromB","\"b\"",111411200004980736,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,34],["C","onlyB","",null,111411200005439488,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,35]],"t":"batch","upTo":35}
{"req":5,"rows":[["C","onlyB","x","1",111411200005439488,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,36],["D","partial","",null,0,"",1,37],["D","partial","f","\"early\"",1099511627776,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,38]],"t":"batch","upTo":38}
)WIRE1";
