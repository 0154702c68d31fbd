/*
 * WAN byte-counter sampling behind the transmit and receive rates of "wanInfo.get". The
 * periodic tick calls the sampler one second after start and then every two seconds.
 */
#ifndef MGMTD_WAN_RATE_H
#define MGMTD_WAN_RATE_H

#ifdef __cplusplus
extern "C" {
#endif

void mgmtd_wan_rate_sample(void);

#ifdef __cplusplus
}
#endif

#endif
