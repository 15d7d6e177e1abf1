// The close question of the main window and the requests that open it.

export { CloseConfirmDialog } from "./CloseConfirmDialog";
export { subscribeCloseRequested } from "./subscribeCloseRequested";
