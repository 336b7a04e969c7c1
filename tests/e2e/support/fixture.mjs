// A small library written straight into the database: two folders, a dozen classified files,
// custom categories (one stored without "#", one hidden) and an activity log with batches.

const entities = (fields) => JSON.stringify({
  vendor: null, total_amount: null, currency: null, dates: [], invoice_number: null, contract_parties: [], ...fields,
});

export function libraryFixture(root) {
  const finance = `${root}/Finance`;
  const work = `${root}/Work`;
  const file = (dir, filename, fields) => ({
    path: `${dir}/${filename}`, filename, extension: filename.split('.').pop().toLowerCase(), size_bytes: 2048,
    category: null, cluster: null, confidence: 0, summary: null, entities: null, document_date: null, is_hidden: false,
    ...fields,
  });
  const files = [
    file(finance, 'acme-invoice-2024-03.pdf', {
      size_bytes: 184320, category: 'invoice', cluster: 'acme office supplies', confidence: 0.94,
      summary: 'Invoice from ACME Office Supplies for toner and paper.\nTotal due: € 1.234,50',
      entities: entities({ vendor: 'ACME Office Supplies', dates: ['2024-03-12'], invoice_number: 'INV-2024-0312' }),
      document_date: '2024-03-12',
    }),
    file(finance, 'northwind-invoice.pdf', {
      size_bytes: 96256, category: 'invoice', cluster: 'invoice', confidence: 0.88,
      summary: 'Monthly hosting invoice from Northwind Cloud.',
      entities: entities({ vendor: 'Northwind Cloud', total_amount: '89.90', currency: 'USD', invoice_number: 'NW-7781' }),
      document_date: '2024-02-01',
    }),
    file(finance, 'electricity-bill-feb.pdf', {
      size_bytes: 61440, category: 'bill', cluster: 'utilities', confidence: 0.91,
      summary: 'Electricity bill for February, due on the 15th.', entities: entities({ vendor: 'City Power' }),
    }),
    file(finance, 'bank-statement-q1.pdf', {
      size_bytes: 230400, category: 'bank_statement', cluster: 'bank_statement', confidence: 0.97,
      summary: 'Quarterly statement of the main current account.',
    }),
    file(finance, 'tax-return-2023.pdf', {
      size_bytes: 512000, category: 'tax_document', confidence: 0.9, summary: 'Income tax return for 2023.',
    }),
    file(work, 'service-agreement.docx', {
      size_bytes: 40960, category: 'contract', cluster: 'vendor agreements', confidence: 0.86,
      summary: 'Service agreement between Quelvora Ltd and Brightside Cleaning.',
    }),
    file(work, 'quarterly-report.docx', {
      size_bytes: 1536, category: 'report', confidence: 0.8, summary: 'Sales report for the first quarter.',
    }),
    file(work, 'whiteboard.png', {
      size_bytes: 2202009, category: 'image', confidence: 0.7, summary: 'Photo of a whiteboard with a project plan.',
    }),
    file(work, 'notes.txt', { size_bytes: 812 }),
    file(work, 'meeting-notes.txt', { size_bytes: 3072, category: 'other', confidence: 0.6, summary: 'Notes of the weekly meeting.' }),
    file(work, 'clinic-receipt.pdf', {
      size_bytes: 350000, category: 'medical_bills', confidence: 0.76, summary: 'Receipt from the dental clinic.',
    }),
    file(work, 'archive-2019.pdf', { size_bytes: 10240, category: 'archive', confidence: 0.5, summary: 'Old archive.' }),
    file(work, 'old-draft.txt', { size_bytes: 999999, category: 'report', confidence: 0.5, is_hidden: true }),
  ];
  const categories = [
    { name: 'medical_bills', color: '#ec4899', is_hidden: false },
    { name: 'archive', color: '8b5cf6', is_hidden: true },
  ];
  const entry = (fields) => ({
    operation: 'move', old_path: null, new_path: null, old_name: null, new_name: null, extra_data: null,
    undone: false, created_at: '2024-03-14 09:30:00', batch_id: null, batch_title: null, ...fields,
  });
  // Newest first, as the log is read.
  const activity = [
    entry({ old_path: `${root}/Inbox/acme.pdf`, new_path: `${finance}/acme-invoice-2024-03.pdf`, batch_id: 'b-sort',
      batch_title: 'Sort invoices into Finance', created_at: '2024-03-14 09:30:01' }),
    entry({ old_path: `${root}/Inbox/northwind.pdf`, new_path: `${finance}/northwind-invoice.pdf`, batch_id: 'b-sort',
      batch_title: 'Sort invoices into Finance', created_at: '2024-03-14 09:30:00' }),
    entry({ operation: 'rename', old_name: 'scan0001.pdf', new_name: 'clinic-receipt.pdf', old_path: `${work}/scan0001.pdf`,
      new_path: `${work}/clinic-receipt.pdf`, created_at: '2024-03-13 17:02:11' }),
    // A refused move stores the folder it was meant for as its new_path, as the back end does.
    entry({ operation: 'move_failed', old_path: `${work}/locked.pdf`, new_path: finance, batch_id: 'b-clean',
      extra_data: JSON.stringify({ status: 'failed', error: 'Permission denied (os error 13)' }), created_at: '2024-03-12 11:00:01' }),
    entry({ operation: 'delete', old_path: `${work}/duplicate copy.txt`, batch_id: 'b-clean', created_at: '2024-03-12 11:00:00' }),
    entry({ old_path: `${work}/plan.png`, new_path: `${root}/Pictures/plan.png`, undone: true, created_at: '2024-03-10 08:15:42' }),
  ];
  return { folders: [finance, work], files, categories, activity };
}

const sqlText = (v) => (v === null || v === undefined ? 'NULL' : `'${String(v).replace(/'/g, "''")}'`);
const sqlBool = (v) => (v ? '1' : '0');

// The statements that write the fixture into a database whose schema already exists.
export function fixtureSql(fx) {
  const lines = ['BEGIN;'];
  for (const path of fx.folders) lines.push(`INSERT INTO watched_folders (path) VALUES (${sqlText(path)});`);
  for (const f of fx.files) {
    lines.push('INSERT INTO files (path, filename, extension, size_bytes, category, cluster, confidence, summary, entities, '
      + `document_date, is_hidden) VALUES (${[f.path, f.filename, f.extension].map(sqlText).join(', ')}, ${f.size_bytes}, `
      + `${[f.category, f.cluster].map(sqlText).join(', ')}, ${f.confidence}, ${[f.summary, f.entities, f.document_date].map(sqlText).join(', ')}, `
      + `${sqlBool(f.is_hidden)});`);
  }
  for (const c of fx.categories) {
    lines.push(`INSERT INTO categories (name, is_builtin, is_hidden, color) VALUES (${sqlText(c.name)}, 0, ${sqlBool(c.is_hidden)}, ${sqlText(c.color)});`);
  }
  // Inserted oldest first so ids grow with time.
  for (const a of [...fx.activity].reverse()) {
    lines.push('INSERT INTO activity_log (operation, old_path, new_path, old_name, new_name, extra_data, undone, created_at, batch_id, batch_title) VALUES ('
      + `${[a.operation, a.old_path, a.new_path, a.old_name, a.new_name, a.extra_data].map(sqlText).join(', ')}, ${sqlBool(a.undone)}, `
      + `${[a.created_at, a.batch_id, a.batch_title].map(sqlText).join(', ')});`);
  }
  lines.push('COMMIT;');
  return lines.join('\n');
}
