// The status bar's simulator and live-capture indicators, and the simulator status they follow.

export { IracingIndicator } from "./IracingIndicator";
export { IrmIndicator } from "./IrmIndicator";
export { subscribeIracingStatus } from "./subscribeIracingStatus";
