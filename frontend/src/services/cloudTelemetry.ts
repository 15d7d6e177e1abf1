// The API service's telemetry records that more than one feature writes: the record of an upload
// batch, created before its parts go to the hub.

import { apiRequest, type ServiceReply } from "./apiClient";
import { normalizeTelemetry, type CloudTelemetry } from "./cloudRecords";

// Creates the telemetry record of an upload batch (the body is the caller's). The reply comes back
// whole, its data normalised; a reply without data keeps none.
export async function createTelemetry(
  body: unknown,
): Promise<ServiceReply<CloudTelemetry | undefined>> {
  const reply = await apiRequest<unknown>("/telemetry", { method: "POST", body });
  const data =
    reply.data === null || reply.data === undefined ? undefined : normalizeTelemetry(reply.data);
  return { ...reply, data };
}
