// One operation per back-end command; each resolves with the command's JSON answer or rejects
// with its error text. Framework calls (folder picker, events, version) sit below.
import { invoke, listen } from './bridge.js';

export const api = {
  setApiKey: (key) => invoke('cmd_set_api_key', { key }),
  getApiKey: () => invoke('cmd_get_api_key', {}),
  addWatchedFolder: (folderPath) => invoke('cmd_add_watched_folder', { folderPath }),
  getWatchedFolders: () => invoke('cmd_get_watched_folders', {}),
  removeWatchedFolder: (folderPath) => invoke('cmd_remove_watched_folder', { folderPath }),
  resetIndex: () => invoke('cmd_reset_index', {}),
  indexFolder: (folderPath) => invoke('cmd_index_folder', { folderPath }),
  reindexFolder: (folderPath) => invoke('cmd_reindex_folder', { folderPath }),
  classifyFile: (fileId) => invoke('cmd_classify_file', { fileId }),
  classifyAllUnclassified: () => invoke('cmd_classify_all_unclassified', {}),
  getFiles: () => invoke('cmd_get_files', {}),
  getAllFiles: () => invoke('cmd_get_all_files', {}),
  // The same files with only the fields the library views read (no text, hash or embedding):
  // what the shell keeps, so that a large library stays quick to load and small in memory.
  listLibraryFiles: () => invoke('cmd_list_library_files', {}),
  searchFiles: (query, filters, applyKeywordFilter) =>
    invoke('cmd_search_files', { query, filters, applyKeywordFilter }),
  runAgent: (query) => invoke('cmd_run_agent', { query }),
  cancelAiRequest: () => invoke('cmd_cancel_ai_request', {}),
  executeFileOperation: (operation, batchId, batchTitle) =>
    invoke('cmd_execute_file_operation', { operation, batchId, batchTitle }),
  undoOperation: (logId) => invoke('cmd_undo_operation', { logId }),
  getActivityLog: (limit) => invoke('cmd_get_activity_log', { limit }),
  getCategories: () => invoke('cmd_get_categories', {}),
  createCategory: (name, color) => invoke('cmd_create_category', { name, color }),
  toggleCategoryHidden: (categoryId, hidden) => invoke('cmd_toggle_category_hidden', { categoryId, hidden }),
  deleteCategory: (categoryId) => invoke('cmd_delete_category', { categoryId }),
  reassignFileCategory: (fileId, newCategory, newCluster) =>
    invoke('cmd_reassign_file_category', { fileId, newCategory, newCluster }),
  openFile: (path) => invoke('cmd_open_file', { path }),
  getFilePreview: (fileId) => invoke('cmd_get_file_preview', { fileId }),
  saveConversation: (payload) => invoke('cmd_save_conversation', { payload }),
  listConversations: () => invoke('cmd_list_conversations', {}),
  loadConversation: (conversationId) => invoke('cmd_load_conversation', { conversationId }),
  deleteConversation: (conversationId) => invoke('cmd_delete_conversation', { conversationId }),
  deleteAllConversations: () => invoke('cmd_delete_all_conversations', {}),
};

// The native folder picker: a list of chosen paths, empty when cancelled.
export async function pickFolders() {
  const answer = await invoke('plugin:dialog|open', { options: { directory: true, multiple: true } });
  if (answer === null || answer === undefined) return [];
  return (Array.isArray(answer) ? answer : [answer]).filter((p) => typeof p === 'string');
}

export function appVersion() {
  return invoke('plugin:app|version', {});
}

// Subscribes to a back-end event; resolves with the function that drops the subscription.
export async function onEvent(event, handler) {
  const unlisten = await listen(event, handler);
  return typeof unlisten === 'function' ? unlisten : () => {};
}

// The text of a failure: commands reject with plain text, anything else with an Error.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
