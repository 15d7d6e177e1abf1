// The uploads' public side: the panels, the batches and their status words, and the core's
// upload events they follow.

export { LoginPanel } from "./LoginPanel";
export { pillText } from "./panelModel";
export { UploadsPanel } from "./UploadsPanel";
export { subscribeUploadEvents } from "./uploadEvents";
export { uploadStore } from "./uploadStore";
