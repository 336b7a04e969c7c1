// A generated library of any size, as SQL for seededDataHome: classified files under one watched
// folder, newest first by id, with summaries, entities and (optionally) a stored text and
// embedding like classification leaves them. Categories cycle through `categories` with the
// weights given; every `hiddenEvery`-th file is hidden.
const sqlText = (v) => `'${String(v).replace(/'/g, "''")}'`;

export function largeLibrarySql({
  folder, files, categories = [['invoice', 6], ['contract', 3], ['report', 1]], hiddenEvery = 0,
  textChars = 0, embeddingDims = 0,
}) {
  const weights = categories.flatMap(([name, weight]) => Array(weight).fill(name));
  const pick = weights.map((name, i) => `WHEN ${i} THEN ${sqlText(name)}`).join(' ');
  const text = textChars > 0 ? sqlText('invoice total amount due contract party report '.repeat(Math.ceil(textChars / 48)).slice(0, textChars)) : 'NULL';
  const embedding = embeddingDims > 0
    ? sqlText(`[${Array.from({ length: embeddingDims }, (_, i) => ((i % 200) / 1000 - 0.1).toFixed(6)).join(',')}]`)
    : 'NULL';
  const hidden = hiddenEvery > 0 ? `(n % ${hiddenEvery} = 0)` : '0';
  return `BEGIN;
INSERT INTO watched_folders (path) VALUES (${sqlText(folder)});
WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ${files})
INSERT INTO files (path, filename, extension, size_bytes, file_hash, extracted_text, category, cluster,
  confidence, summary, entities, embedding, document_date, date_source, indexed_at, is_hidden)
SELECT ${sqlText(folder)} || '/doc-' || printf('%06d', n) || '.pdf', 'doc-' || printf('%06d', n) || '.pdf', 'pdf',
  1000 + n * 37, printf('%064d', n), ${text},
  CASE n % ${weights.length} ${pick} END, 'cluster ' || (n % 17),
  0.5 + (n % 50) / 100.0, 'Summary of document ' || n || ': Total due: € ' || (n % 900 + 100) || ',50',
  '{"vendor":"Vendor ' || (n % 40) || '","total_amount":null,"currency":null,"dates":["2024-01-' || printf('%02d', n % 28 + 1) || '"],"invoice_number":"INV-' || n || '","contract_parties":[]}',
  ${embedding}, '2024-02-' || printf('%02d', n % 28 + 1), 'content',
  datetime('2024-01-01 00:00:00', '+' || n || ' seconds'), ${hidden}
FROM seq;
COMMIT;
`;
}
