// Records of the interface's own, beside the generated records.ts: forms the wrappers of
// commands.ts hand over or yield that no record of the program describes.

// As the split_local_lap wrapper yields it.
export interface SplitLap {
  bytes: Uint8Array;
  md5: string;
}

// The record of report_client_error.
export interface ClientErrorReport {
  name: string;
  message: string;
  location: string;
  detail: string;
}
