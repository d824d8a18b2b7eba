--
-- PostgreSQL database dump of surveillance
--

CREATE DATABASE surveillance WITH OWNER = admin;
\connect surveillance
