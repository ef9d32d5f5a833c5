/*
 * Pairs a database image with the batch of register rows that the same data gives when told as a
 * log, so that code reading the image can be checked against the batch. The two site ids are
 * spelled out again inside both texts, and inside the register blobs as hex of their ASCII
 * characters. Nothing ties these copies together at compile time. A change to a document, a clock
 * or a site id therefore has to be made in the constant, the SQL rows, the blobs and the JSON
 * alike.
 */
#pragma once

// A store file of the log-ordered form (rows filed under their log
// position, naming their collection by number, each row's registers
// carrying their writers' site ids as text), as its SQL dump: the packed
// form's fixture moved into it and written to after, so that it holds rows
// of both register layouts: those moved as they were (values in the
// registers) and those written since (values told by their place in the
// body). Below it, the store's whole log as that form answered it.
inline constexpr const char* kLogFormatSite = "5fa0c0de5fa0c0de5fa0c0de5fa0c0de";
// The second writer, against the store's own id above, which the meta row 'site' repeats. It keys
// both peers rows and wrote the registers of onlyB, the field f of partial, and the root and fromB
// of plain. In a blob it appears as 20 (length 32) followed by 62306230..., the characters b, 0,
// b, 0, so a new id of another length would also need a new length byte.
inline constexpr const char* kLogFormatPeer = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";

// A blob opens with its layout (01 or 02), the site count, length-prefixed sites and the register
// count. Each register is a length-prefixed name, a value tag, the value, a clock, a site index
// and a cl. Numbers are base-128, low group first: 808080808020 is 32 shifted left by 35,
// 1099511627776. In layout 01, tag 01 brings length and bytes; in 02, tag 02 brings offset and
// length into body, in bytes. For m3, 13 07 is offset 19, length 7: "third" with its quotes.
// Editing a body thus shifts every later offset. Raw text keeps backslashes, so plain's text
// counts 21.
inline constexpr const char* kLogFormatDump = R"FORMAT3(
PRAGMA user_version = 3;
BEGIN TRANSACTION;
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
INSERT INTO meta VALUES('hlc','111411200131072000');
INSERT INTO meta VALUES('seq','62');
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
CREATE TABLE colls(n INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
INSERT INTO colls VALUES(1,'C');
INSERT INTO colls VALUES(2,'D');
CREATE TABLE docs(seq INTEGER PRIMARY KEY, coll INTEGER NOT NULL, id TEXT NOT NULL, body TEXT, cl INTEGER NOT NULL, regs BLOB NOT NULL);
INSERT INTO docs VALUES(8,1,'nested','{"_id":"nested","m":{"k":[1,"two"]},"u":"été"}',1,X'010120356661306330646535666130633064653566613063306465356661306330646503000080809cc0d6fcf3c5010001016d010f7b226b223a5b312c2274776f225d7d80809cc0d6fcf3c50100010175010722c3a974c3a92280809cc0d6fcf3c5010001');
INSERT INTO docs VALUES(9,1,'empty','{"_id":"empty"}',1,X'01012035666130633064653566613063306465356661306330646535666130633064650100008080b8c0d6fcf3c5010001');
INSERT INTO docs VALUES(15,1,'removed','{"_id":"removed","keep":1}',1,X'01012035666130633064653566613063306465356661306330646535666130633064650300008080d4c0d6fcf3c501000104676f6e65008080f0c0d6fcf3c5010001046b6565700101318080d4c0d6fcf3c5010001');
INSERT INTO docs VALUES(18,1,'deleted',NULL,2,X'01012035666130633064653566613063306465356661306330646535666130633064650100008080a4c1d6fcf3c5010002');
INSERT INTO docs VALUES(23,1,'reborn','{"_id":"reborn","g":"again"}',3,X'01012035666130633064653566613063306465356661306330646535666130633064650200008180c0c1d6fcf3c50100030167010722616761696e228180c0c1d6fcf3c5010003');
INSERT INTO docs VALUES(34,2,'m2','{"_id":"m2","createdOn":2.5,"text":"second","userId":"u2"}',1,X'0101203566613063306465356661306330646535666130633064653566613063306465040000808094c2d6fcf3c501000109637265617465644f6e0103322e35808094c2d6fcf3c501000104746578740108227365636f6e6422808094c2d6fcf3c501000106757365724964010422753222808094c2d6fcf3c5010001');
INSERT INTO docs VALUES(39,2,'m1','{"_id":"m1","createdOn":1.5,"text":"edited","thumbnail":{"_attachment":{"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","len":12,"metadata":{"filename":"t.jpg"}}},"userId":"u1"}',1,X'01012035666130633064653566613063306465356661306330646535666130633064650500008180f8c1d6fcf3c501000109637265617465644f6e0103312e358180f8c1d6fcf3c50100010474657874010822656469746564228080b0c2d6fcf3c5010001097468756d626e61696c0182017b225f6174746163686d656e74223a7b226964223a2261616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161222c226c656e223a31322c226d65746164617461223a7b2266696c656e616d65223a22742e6a7067227d7d7d8180f8c1d6fcf3c5010001067573657249640104227531228180f8c1d6fcf3c5010001');
INSERT INTO docs VALUES(41,1,'onlyB','{"_id":"onlyB","x":1}',1,X'01012062306230623062306230623062306230623062306230623062306230623062300200008080ccc2d6fcf3c501000101780101318080ccc2d6fcf3c5010001');
INSERT INTO docs VALUES(49,2,'partial','{"_id":"partial","f":"early"}',1,X'01020020623062306230623062306230623062306230623062306230623062306230623002000000000101660107226561726c79228080808080200101');
INSERT INTO docs VALUES(54,2,'base0','{"_id":"base0","createdOn":"2026-03-01 14:05:09 +0000","roomId":"public","text":"Message of the crew room","userId":"U1"}',1,X'02012035666130633064653566613063306465356661306330646535666130633064650500008180ccc2d6fcf3c501000109637265617465644f6e021b1b8180ccc2d6fcf3c501000106726f6f6d49640240088180ccc2d6fcf3c5010001047465787402501a8180ccc2d6fcf3c5010001067573657249640274048180ccc2d6fcf3c5010001');
INSERT INTO docs VALUES(56,2,'m3','{"_id":"m3","text":"third"}',1,X'02012035666130633064653566613063306465356661306330646535666130633064650200008080a0dfd6fcf3c501000104746578740213078080a0dfd6fcf3c5010001');
INSERT INTO docs VALUES(62,1,'plain','{"_id":"plain","d":0.5,"fromB":"b","n":4,"ok":true,"text":"a \"quoted\" line\n"}',1,X'02022062306230623062306230623062306230623062306230623062306230623062302035666130633064653566613063306465356661306330646535666130633064650600008080b0c2d6fcf3c50100010164021303808080c0d6fcf3c50101010566726f6d42021f038080b0c2d6fcf3c5010001016e0227018080c0fed6fcf3c5010101026f6b022e04808080c0d6fcf3c50101010474657874023a15808080c0d6fcf3c5010101');
CREATE UNIQUE INDEX docs_id ON docs(coll, id);
CREATE INDEX docs_log ON docs(coll, seq);
COMMIT;
)FORMAT3";

// Each row reads collection, id, field, value as JSON text, clock, site, cl, position. The empty
// field is the document's root register and has a null value even when the document lives; cl
// tells the states apart: 1 for most, 2 for deleted, 3 for reborn. A docs row stores just its last
// position, the others count back from it: removed has seq 15 and three registers, hence 13, 14,
// 15. Gaps such as 10 to 12 are normal, and upTo equals the meta seq, 62. Clocks exceed 2 to the
// 53rd, so parsing them as doubles would lose low digits such as the final 9 of
// 111411200003145729.
inline constexpr const char* kLogFormatLog = R"WIRE3(
{"req":1000,"rows":[["C","nested","",null,111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,6],["C","nested","m","{\"k\":[1,\"two\"]}",111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,7],["C","nested","u","\"été\"",111411200000458752,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,8],["C","empty","",null,111411200000917504,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,9],["C","removed","",null,111411200001376256,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,13],["C","removed","gone",null,111411200001835008,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,14],["C","removed","keep","1",111411200001376256,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,15],["C","deleted","",null,111411200002686976,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",2,18],["C","reborn","",null,111411200003145729,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",3,22],["C","reborn","g","\"again\"",111411200003145729,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",3,23],["D","m2","",null,111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,31],["D","m2","createdOn","2.5",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,32],["D","m2","text","\"second\"",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,33],["D","m2","userId","\"u2\"",111411200004521984,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,34],["D","m1","",null,111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,35],["D","m1","createdOn","1.5",111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,36],["D","m1","text","\"edited\"",111411200004980736,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,37],["D","m1","thumbnail","{\"_attachment\":{\"id\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"len\":12,\"metadata\":{\"filename\":\"t.jpg\"}}}",111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,38],["D","m1","userId","\"u1\"",111411200004063233,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,39],["C","onlyB","",null,111411200005439488,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,40],["C","onlyB","x","1",111411200005439488,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,41],["D","partial","",null,0,"",1,48],["D","partial","f","\"early\"",1099511627776,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,49],["D","base0","",null,111411200005439489,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,50],["D","base0","createdOn","\"2026-03-01 14:05:09 +0000\"",111411200005439489,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,51],["D","base0","roomId","\"public\"",111411200005439489,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,52],["D","base0","text","\"Message of the crew room\"",111411200005439489,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,53],["D","base0","userId","\"U1\"",111411200005439489,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,54],["D","m3","",null,111411200065536000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,55],["D","m3","text","\"third\"",111411200065536000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,56],["C","plain","",null,111411200004980736,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,57],["C","plain","d","0.5",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,58],["C","plain","fromB","\"b\"",111411200004980736,"b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0",1,59],["C","plain","n","4",111411200131072000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,60],["C","plain","ok","true",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,61],["C","plain","text","\"a \\\"quoted\\\" line\\n\"",111411200000000000,"5fa0c0de5fa0c0de5fa0c0de5fa0c0de",1,62]],"t":"batch","upTo":62}
)WIRE3";
