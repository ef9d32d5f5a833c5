/*
 * Keeps one fixed store in two renderings that have to agree: SQL text from which the database can
 * be built, and the JSON batch that lists the same documents field by field. The two site ids
 * stand apart because both renderings repeat them literally. The highest seq ties everything
 * together: meta has 49, the last docs row has 49, and the batch ends with upTo 49. A change to a
 * document in one literal therefore needs the matching change in the other, and in the packed regs
 * bytes of its row as well.
 */
#pragma once

// A store file of the packed form (the documents in a table keyed by
// collection and id, each row holding its registers packed), as its SQL
// dump: documents written here, merged from a peer, deleted, brought back,
// evicted, one with a field removed, one holding an attachment token whose
// file the store holds, and a peer's watermarks. Below it, the store's whole
// log as that form answered it, one batch on the wire.
inline constexpr const char* kPackedFormatSite = "5fa0c0de5fa0c0de5fa0c0de5fa0c0de";
// Both peers rows carry this id, with a watermark of 4 for collection C and 5 for D. In the log it
// is the site of both onlyB rows, of field f of partial, and of two rows of plain: the unnamed one
// and fromB. The other four fields of plain keep the store's own site, so a merge is recorded per
// field and not per document. Changing the constant alone would leave it disagreeing with the
// literals below.
inline constexpr const char* kPackedFormatPeer = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";

// Each docs row holds the highest seq among its log rows, so nested has 8 for the log rows 6, 7
// and 8. The cl column is 1 for a document never deleted, 2 for deleted, whose body is NULL, and 3
// for reborn, which came back. The evicted document has a row in evicted and none in docs. The
// blobs size of 12 matches the len in m1's token, and meta's hlc equals the largest clock in the
// log, that of onlyB. Being a raw literal, it keeps the backslashes of the JSON bodies, and it
// starts and ends with a newline.
inline constexpr const char* kPackedFormatDump = R"FORMAT2(
BEGIN TRANSACTION;
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
INSERT INTO meta VALUES('hlc','111411200005439488');
INSERT INTO meta VALUES('seq','49');
INSERT INTO meta VALUES('site','5fa0c0de5fa0c0de5fa0c0de5fa0c0de');
CREATE TABLE peers(site TEXT NOT NULL, coll TEXT NOT NULL, seq INTEGER NOT NULL,
                                 PRIMARY KEY(site, coll)) WITHOUT ROWID;
INSERT INTO peers VALUES('b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0','C',4);
INSERT INTO peers VALUES('b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0','D',5);
CREATE TABLE evicted(coll TEXT NOT NULL, id TEXT NOT NULL, cl INTEGER NOT NULL,
                                   hlc INTEGER NOT NULL, PRIMARY KEY(coll, id)) WITHOUT ROWID;
INSERT INTO evicted VALUES('C','evicted',1,111411200004063232);
CREATE TABLE blobs(hash TEXT PRIMARY KEY, size INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO blobs VALUES('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa',12);
CREATE TABLE docs(coll TEXT NOT NULL, id TEXT NOT NULL, body TEXT, cl INTEGER NOT NULL, seq INTEGER NOT NULL, regs BLOB NOT NULL, PRIMARY KEY(coll, id)) WITHOUT ROWID;
INSERT INTO docs VALUES('C','deleted',NULL,2,18,X'01012035666130633064653566613063306465356661306330646535666130633064650100008080a4c1d6fcf3c5010002');
INSERT INTO docs VALUES('C','empty','{"_id":"empty"}',1,9,X'01012035666130633064653566613063306465356661306330646535666130633064650100008080b8c0d6fcf3c5010001');
INSERT INTO docs VALUES('C','nested','{"_id":"nested","m":{"k":[1,"two"]},"u":"été"}',1,8,X'010120356661306330646535666130633064653566613063306465356661306330646503000080809cc0d6fcf3c5010001016d010f7b226b223a5b312c2274776f225d7d80809cc0d6fcf3c50100010175010722c3a974c3a92280809cc0d6fcf3c5010001');
INSERT INTO docs VALUES('C','onlyB','{"_id":"onlyB","x":1}',1,41,X'01012062306230623062306230623062306230623062306230623062306230623062300200008080ccc2d6fcf3c501000101780101318080ccc2d6fcf3c5010001');
INSERT INTO docs VALUES('C','plain','{"_id":"plain","d":0.5,"fromB":"b","n":3,"ok":true,"text":"a \"quoted\" line\n"}',1,47,X'01022062306230623062306230623062306230623062306230623062306230623062302035666130633064653566613063306465356661306330646535666130633064650600008080b0c2d6fcf3c501000101640103302e35808080c0d6fcf3c50101010566726f6d4201032262228080b0c2d6fcf3c5010001016e010133808080c0d6fcf3c5010101026f6b010474727565808080c0d6fcf3c5010101047465787401152261205c2271756f7465645c22206c696e655c6e22808080c0d6fcf3c5010101');
INSERT INTO docs VALUES('C','reborn','{"_id":"reborn","g":"again"}',3,23,X'01012035666130633064653566613063306465356661306330646535666130633064650200008180c0c1d6fcf3c50100030167010722616761696e228180c0c1d6fcf3c5010003');
INSERT INTO docs VALUES('C','removed','{"_id":"removed","keep":1}',1,15,X'01012035666130633064653566613063306465356661306330646535666130633064650300008080d4c0d6fcf3c501000104676f6e65008080f0c0d6fcf3c5010001046b6565700101318080d4c0d6fcf3c5010001');
INSERT INTO docs VALUES('D','m1','{"_id":"m1","createdOn":1.5,"text":"edited","thumbnail":{"_attachment":{"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","len":12,"metadata":{"filename":"t.jpg"}}},"userId":"u1"}',1,39,X'01012035666130633064653566613063306465356661306330646535666130633064650500008180f8c1d6fcf3c501000109637265617465644f6e0103312e358180f8c1d6fcf3c50100010474657874010822656469746564228080b0c2d6fcf3c5010001097468756d626e61696c0182017b225f6174746163686d656e74223a7b226964223a2261616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161222c226c656e223a31322c226d65746164617461223a7b2266696c656e616d65223a22742e6a7067227d7d7d8180f8c1d6fcf3c5010001067573657249640104227531228180f8c1d6fcf3c5010001');
INSERT INTO docs VALUES('D','m2','{"_id":"m2","createdOn":2.5,"text":"second","userId":"u2"}',1,34,X'0101203566613063306465356661306330646535666130633064653566613063306465040000808094c2d6fcf3c501000109637265617465644f6e0103322e35808094c2d6fcf3c501000104746578740108227365636f6e6422808094c2d6fcf3c501000106757365724964010422753222808094c2d6fcf3c5010001');
INSERT INTO docs VALUES('D','partial','{"_id":"partial","f":"early"}',1,49,X'01020020623062306230623062306230623062306230623062306230623062306230623002000000000101660107226561726c79228080808080200101');
CREATE INDEX docs_seq ON docs(coll, seq);
COMMIT;
)FORMAT2";

// Rows run by ascending seq across both collections, which is why m2 (31 to 34) precedes m1 (35 to
// 39). Each document opens with a row whose field name is empty and whose value is null, then come
// its fields in name order. The last two numbers of a row are cl and seq, so reborn's g ends in
// 3,23. Values are JSON text inside a JSON string, hence the doubled escaping. A null under a
// field name marks a removed field, as gone at seq 14, which the body no longer shows. Seqs absent
// here, such as 10 to 12, have no row in this store.
inline constexpr const char* kPackedFormatLog = R"WIRE2(
{"req":1000,"rows":[["C","nested","",null,111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,6],["C","nested","m","{\"k\":[1,\"two\"]}",111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,7],["C","nested","u","\"été\"",111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,8],["C","empty","",null,111411200000917504,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,9],["C","removed","",null,111411200001376256,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,13],["C","removed","gone",null,111411200001835008,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,14],["C","removed","keep","1",111411200001376256,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,15],["C","deleted","",null,111411200002686976,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",2,18],["C","reborn","",null,111411200003145729,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",3,22],["C","reborn","g","\"again\"",111411200003145729,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",3,23],["D","m2","",null,111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,31],["D","m2","createdOn","2.5",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,32],["D","m2","text","\"second\"",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,33],["D","m2","userId","\"u2\"",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,34],["D","m1","",null,111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,35],["D","m1","createdOn","1.5",111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,36],["D","m1","text","\"edited\"",111411200004980736,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,37],["D","m1","thumbnail","{\"_attachment\":{\"id\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"len\":12,\"metadata\":{\"filename\":\"t.jpg\"}}}",111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,38],["D","m1","userId","\"u1\"",111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,39],["C","onlyB","",null,111411200005439488,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,40],["C","onlyB","x","1",111411200005439488,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,41],["C","plain","",null,111411200004980736,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,42],["C","plain","d","0.5",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,43],["C","plain","fromB","\"b\"",111411200004980736,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,44],["C","plain","n","3",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,45],["C","plain","ok","true",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,46],["C","plain","text","\"a \\\"quoted\\\" line\\n\"",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,47],["D","partial","",null,0,"",1,48],["D","partial","f","\"early\"",1099511627776,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,49]],"t":"batch","upTo":49}
)WIRE2";
